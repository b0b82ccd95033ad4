/*
 * Checks joining and classifying of paths, the file test, and the starting of programs through
 * Path, File and Tools. The first three tests make plain calls on tables or on files of the build
 * tree. The run tests get a fresh directory from their fixture, start programs copied there, and
 * judge the outcome both by the returned process id and by the files a started program leaves in
 * that directory.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "File.h"
#include "Path.h"
#include "Tools.h"
#include "WindowsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Quellon::Utilities::File;
using Quellon::Utilities::Path;
using Quellon::Utilities::Tools;
using WindowsTest::FromBuildTree;
using WindowsTest::ReadAll;

// Only the separators at the seam change: "C:/Product/" and "/avscan.exe" lose the slashes that
// meet and get one backslash, while the slash after "C:" stays. An empty side adds no separator at
// all.
TEST(WindowsPathTest, CombineJoinsWithOneBackslash) {
    const struct {
        std::wstring first, second, joined;
    } cases[] = {
        {L"C:\\Product", L"avscan.exe", L"C:\\Product\\avscan.exe"},
        {L"C:\\Product\\", L"\\avscan.exe", L"C:\\Product\\avscan.exe"},
        {L"C:/Product/", L"/avscan.exe", L"C:/Product\\avscan.exe"},
        {L"C:\\Program Files\\Q", L"profiles\\quick.qlp",
         L"C:\\Program Files\\Q\\profiles\\quick.qlp"},
        {L"", L"avscan.exe", L"avscan.exe"},
        {L"C:\\Product", L"", L"C:\\Product"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Path::Combine(c.first, c.second), c.joined)
            << fs::path(c.first).string() << " + " << fs::path(c.second).string();
    }
}

// A drive letter alone is not enough: "C:quick.qlp" depends on the current directory of drive C,
// and "\quick.qlp" on the current drive. "1:\quick.qlp" fails because a digit is no drive letter.
TEST(WindowsPathTest, OnlyDriveAndNetworkPathsAreAbsolute) {
    const struct {
        std::wstring path;
        bool absolute;
    } cases[] = {
        {L"C:\\Product\\quick.qlp", true},
        {L"c:/product/quick.qlp", true},
        {L"\\\\server\\share\\q.qlp", true},
        {L"\\\\?\\C:\\q.qlp", true},
        {L"C:quick.qlp", false},
        {L"\\quick.qlp", false},
        {L"quick.qlp", false},
        {L"1:\\quick.qlp", false},
        {L"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Path::IsAbsolutePath(c.path), c.absolute) << fs::path(c.path).string();
    }
}

TEST(WindowsFileTest, ExistsOnlyForRegularFiles) {
    const std::wstring product = FromBuildTree(DEMO_PRODUCT_DIR);
    EXPECT_TRUE(File::Exists(product + L"/texts.json"));
    EXPECT_FALSE(File::Exists(product));
    EXPECT_FALSE(File::Exists(product + L"/no-such-file"));
    // The explicit length carries the text past its embedded null. A check that stopped at the
    // null would find the existing texts.json and answer true.
    EXPECT_FALSE(File::Exists(product + std::wstring(L"/texts.json\0.x", 15)));
    EXPECT_FALSE(File::Exists(L""));
}

// The scanner is started from a copy in a directory with a blank in its name; it writes what
// it was given beside itself.
class WindowsRunTest : public testing::Test {
  protected:
    void SetUp() override {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        directory =
            FromBuildTree(WINDOWS_SCRATCH_DIR) + L"/" +
            fs::path(std::string(test->name()) + " " + std::to_string(::GetCurrentProcessId()))
                .wstring();
        // Process ids are reused, so an earlier run may have left a directory of this name;
        // copy_file below throws when its target already exists.
        fs::remove_all(directory);
        fs::create_directories(directory);
        fs::copy_file(FromBuildTree(DEMO_PRODUCT_DIR) + L"/avscan", directory + L"/avscan.exe");
        fs::copy_file(FromBuildTree(UNSIGNED_SCANNER_PATH), directory + L"/unsigned.exe");
        fs::copy_file(FromBuildTree(SIGNED_BATCH_PATH), directory + L"/record.bat");
    }
    void TearDown() override {
        // With an error code remove_all does not throw, so a file still in use cannot turn the
        // cleanup into a test failure.
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }

    // Polls every 100 ms, for about 30 seconds at most, because Run returns a process id without
    // the test waiting for that process. If the file never appears the result is empty, and the
    // comparison in the test fails.
    std::string Record() {
        const std::wstring record = directory + L"/last-scan.txt";
        for (int wait = 0; wait < 300 && !fs::exists(record); ++wait) ::Sleep(100);
        return ReadAll(record);
    }

    // Absolute, with forward slashes and no slash at the end, so callers add their own separator.
    std::wstring directory;
};

TEST_F(WindowsRunTest, StartsTheSignedProgramWithTheArgumentTextAndGivesItsProcessId) {
    const std::wstring profile = directory + L"\\my profile.qlp";
    const unsigned long id =
        Tools::Run(L"\"" + directory + L"/avscan.exe\"", L"/CFG=\"" + profile + L"\" /GUIMODE=1");
    EXPECT_NE(id, 0u);
    // The quotes around the profile are gone and its blank has not split it, so the program saw
    // exactly two arguments, one per line.
    EXPECT_EQ(Record(), "/CFG=" + fs::path(profile).string() + "\n/GUIMODE=1\n");
}

TEST_F(WindowsRunTest, RefusesWhatItCannotStartFromAVerifiedFile) {
    // Built by count, since a null written inside a literal would end the text when it is
    // appended.
    const std::wstring nul(1, L'\0');
    const struct {
        std::wstring program;
        std::wstring arguments;
    } cases[] = {
        {L"\"" + directory + L"/unsigned.exe\"", L"/GUIMODE=1"},
        // Signed, but a batch file: its interpreter would read its unsigned bytes too.
        {L"\"" + directory + L"/record.bat\"", L"/GUIMODE=1"},
        {L"\"" + directory + L"/missing.exe\"", L"/GUIMODE=1"},
        {L"\"" + directory + L"\"", L"/GUIMODE=1"},
        {L"\"" + directory + L"/avscan.exe" + nul + L"x\"", L"/GUIMODE=1"},
        {L"\"" + directory + L"/avscan.exe\"", L"/GUIMODE=1" + nul},
        {L"\"\"", L"/GUIMODE=1"},
    };
    // Must exist before the first Run, because only processes started after it are sure to be
    // counted and waited for.
    WindowsTest::StartedProcesses started;
    for (const auto& c : cases) {
        EXPECT_EQ(Tools::Run(c.program, c.arguments), 0u) << fs::path(c.program).string();
    }
    // Whatever was started has ended, so anything it would write is written.
    started.WaitForAll();
    // A result of 0 alone would not show that nothing ran; the absence of both output files does.
    EXPECT_FALSE(fs::exists(directory + L"/last-scan.txt"));
    EXPECT_FALSE(fs::exists(directory + L"/batch-ran.txt"));
}

}  // namespace
