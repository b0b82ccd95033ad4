/*
 * Checks the Windows rules for joining paths, for telling absolute paths from relative ones, and
 * for deciding that a file exists. Both slash and backslash count as separators on input, while a
 * join inserts a backslash. The first two tests compare text alone; the last one builds a file in
 * a temporary directory that is removed afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "File.h"
#include "Path.h"
#include "TempDirectory.h"

namespace {

using Quellon::Utilities::File;
using Quellon::Utilities::Path;

TEST(PathTest, CombineJoinsWithExactlyOneBackslash) {
    struct Case {
        std::wstring first, second, joined;
    };
    // Separators of either kind are dropped at the join, even mixed ones: "C:\Product\/" and
    // "\/avscan.exe" give one backslash between the parts. The slash inside "C:/Product/" is kept,
    // so a result may mix both kinds.
    const Case cases[] = {
        {L"C:\\Product", L"avscan.exe", L"C:\\Product\\avscan.exe"},
        {L"C:\\Product\\", L"avscan.exe", L"C:\\Product\\avscan.exe"},
        {L"C:/Product/", L"/avscan.exe", L"C:/Product\\avscan.exe"},
        {L"C:\\Product\\/", L"\\/avscan.exe", L"C:\\Product\\avscan.exe"},
        {L"relative dir", L"sub dir\\file.qlp", L"relative dir\\sub dir\\file.qlp"},
        {L"C:\\Product", L"", L"C:\\Product"},
        {L"", L"avscan.exe", L"avscan.exe"},
        {L"", L"", L""},
        // Only the seam is touched: separators inside either part stay as they are.
        {L"C:\\a\\\\b", L"c//d", L"C:\\a\\\\b\\c//d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Path::Combine(c.first, c.second), c.joined)
            << testing::PrintToString(c.first) << " + " << testing::PrintToString(c.second);
    }
}

TEST(PathTest, AbsoluteMeansADriveAndASeparatorOrANetworkPath) {
    struct Case {
        std::wstring path;
        bool absolute;
    };
    // "C:quick.qlp" depends on the current directory of drive C and "\quick.qlp" on the current
    // drive, so neither is absolute. The drive must be a letter, which rules out "1:\quick.qlp".
    const Case cases[] = {
        {L"C:\\", true},
        {L"c:/profiles/documents.qlp", true},
        {L"\\\\server\\share\\quick.qlp", true},
        {L"\\\\?\\C:\\quick.qlp", true},
        {L"C:quick.qlp", false},
        {L"\\quick.qlp", false},
        {L"/quick.qlp", false},
        {L"1:\\quick.qlp", false},
        {L"quick.qlp", false},
        {L".\\quick.qlp", false},
        {L"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Path::IsAbsolutePath(c.path), c.absolute) << testing::PrintToString(c.path);
    }
}

TEST(FileTest, ExistsOnlyForAnExistingRegularFile) {
    TestSupport::TempDirectory directory;
    // Write also creates "scanner dir", which serves below as the existing name that is not a
    // file.
    const auto file = directory.Write("scanner dir/av scan.exe", "x");

    EXPECT_TRUE(File::Exists(file.wstring()));
    EXPECT_FALSE(File::Exists((directory.Path() / "scanner dir").wstring())) << "a directory";
    EXPECT_FALSE(File::Exists((directory.Path() / "missing").wstring()));
    // Here the parent folder is missing too, which Windows reports with a different error than a
    // missing file; both must give false.
    EXPECT_FALSE(File::Exists((directory.Path() / "missing dir" / "file").wstring()));
    EXPECT_FALSE(File::Exists(L""));
    // A NUL would otherwise cut the name short and find "av scan.exe" for "av scan.exe\0.bak".
    EXPECT_FALSE(File::Exists(file.wstring() + std::wstring(1, L'\0') + L".bak"));
}

}  // namespace
