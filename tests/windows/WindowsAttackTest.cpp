// Attacks on the Windows build as another Wine process or a hostile host would make them: a
// folder above a companion or the scanner swapped for a planted twin the moment the lock shows,
// another file loaded under a companion's name first, DLLs planted in the current directory and
// on PATH, and a plug-in folder deep enough that its paths pass 260 characters.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "LoadQuellonSignedBinary.h"
#include "Platform.h"
#include "WindowsProbe.h"
#include "WindowsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace WindowsTest;

constexpr int kSwapRounds = 40;

// Under Wine a rename that lands in the microseconds between the last check of a path and the
// system's own open of it is not stopped (docs/windows.md): what the system runs at once from
// there, a Unix program or a DLL's DllMain, can run before anything is compared. Such runs must
// stay rare: without that check planted code ran in 30 of 40 start-scans; with it, in none of
// most runs of 40 and in one of 40 once. On Windows the handle that renames the folder cannot be
// had.
constexpr int kRunsInWinesWindow = kSwapRounds / 8;

int LinesIn(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// The runtime DLLs, the plug-in and its companions as built, copied into `folder`.
void CopyProductModules(const std::wstring& folder) {
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(FromBuildTree(PLUGIN_DIRECTORY))) {
        if (entry.path().extension() == L".dll") {
            fs::copy_file(entry.path(), folder + L"/" + entry.path().filename().wstring());
        }
    }
}

// A host in a folder of its own (with the product utility library, which it imports), the
// plug-in's folder, a twin of that folder with a planted system utility library, and the demo
// product with a twin whose scanner is a planted program.
class FolderSwapTest : public testing::Test {
  protected:
    void SetUp() override {
        CopyProductModules(host);
        fs::copy_file(FromBuildTree(MBHOST_PATH), host + L"/mbhost.exe");
        CopyProductModules(plugin);
        CopyProductModules(pluginTwin);
        fs::remove(pluginTwin + L"/QuellonSystemUtilities.dll");
        fs::copy_file(FromBuildTree(PLANTED_LIBRARY_PATH),
                      pluginTwin + L"/QuellonSystemUtilities.dll");
        fs::copy(FromBuildTree(DEMO_PRODUCT_DIR), product);
        fs::copy(FromBuildTree(DEMO_PRODUCT_DIR), productTwin);
        fs::remove(productTwin + L"/avscan");
        fs::copy_file(FromBuildTree(PLANTED_PROGRAM_PATH), productTwin + L"/avscan");
    }

    DWORD StartScan() {
        return RunToEnd(host + L"/mbhost.exe",
                        L"--plugin \"" + plugin + L"/ScannerPlugin.dll\" --product-dir \"" +
                            product + L"\" scanner.startscan",
                        {scratch / L"output.txt"});
    }

    // Runs kSwapRounds start-scans, each with an attacker that watches `watched` and swaps
    // `folder` for `twin` the moment it sees the lock (FileHolder's `mode`); puts the folders
    // back after each round. Returns how often the attacker saw the lock; `refusals` counts the
    // start-scans whose output holds `refusal`, and `refusalsReported` those of them that
    // failed.
    int Attack(const std::wstring& watched, const std::wstring& folder, const std::wstring& twin,
               const wchar_t* mode = L"swap-folder", const std::string& refusal = {}) {
        int sightings = 0;
        for (int round = 0; round < kSwapRounds; ++round) {
            const std::wstring stopName = L"QuellonSwapStop" +
                                          std::to_wstring(::GetCurrentProcessId()) + L"." +
                                          std::to_wstring(round);
            HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, stopName.c_str());
            HANDLE attacker = Start(FromBuildTree(FILE_HOLDER_PATH),
                                    std::wstring(mode) + L" \"" + watched + L"\" \"" + folder +
                                        L"\" \"" + twin + L"\" " + stopName);
            EXPECT_NE(attacker, nullptr);
            const DWORD scan = StartScan();
            if (!refusal.empty() &&
                ReadAll(scratch / L"output.txt").find(refusal) != std::string::npos) {
                ++refusals;
                refusalsReported += scan != 0 ? 1 : 0;
            }
            ::SetEvent(stop);
            DWORD code = 0;
            ::WaitForSingleObject(attacker, 60000);
            ::GetExitCodeProcess(attacker, &code);
            ::CloseHandle(attacker);
            ::CloseHandle(stop);
            sightings += static_cast<int>(code % 1000);
            swaps += code >= 1000 ? 1 : 0;
            // A swap after the window changes nothing that ran; undo it for the next round.
            if (fs::exists(folder + L".away")) {
                fs::rename(folder, twin);
                fs::rename(folder + L".away", folder);
            }
        }
        std::printf(
            "the attacker saw the lock %d times in %d start-scans and swapped after the "
            "window in %d\n",
            sightings, kSwapRounds, swaps);
        return sightings;
    }

    int swaps = 0;
    int refusals = 0;
    int refusalsReported = 0;

    Scratch scratch;
    const std::wstring host = scratch / L"host";
    const std::wstring plugin = scratch / L"plugin";
    const std::wstring pluginTwin = scratch / L"plugin-twin";
    const std::wstring product = scratch / L"product";
    const std::wstring productTwin = scratch / L"product-twin";
    PlantedMarker marker{scratch / L"planted-ran.txt"};
};

TEST_F(FolderSwapTest, ThePluginsFolderCannotBeSwappedWhileACompanionIsVerifiedAndLoaded) {
    const int sightings = Attack(plugin + L"/QuellonSystemUtilities.dll", plugin, pluginTwin);
    EXPECT_GT(sightings, 0) << "the attacker never saw the lock, so it never had a chance";
    EXPECT_EQ(marker.Lines(), "") << "planted code ran (the attacker saw the lock " << sightings
                                  << " times in " << kSwapRounds << " start-scans)";
}

TEST_F(FolderSwapTest, TheProductFolderCannotBeSwappedWhileTheScannerIsVerifiedAndStarted) {
    const int sightings = Attack(product + L"/avscan", product, productTwin);
    EXPECT_GT(sightings, 0) << "the attacker never saw the lock, so it never had a chance";
    EXPECT_EQ(marker.Lines(), "") << "planted code ran (the attacker saw the lock " << sightings
                                  << " times in " << kSwapRounds << " start-scans)";
}

// Under Wine a handle that the attacker opened on the product folder before the hold (attributes
// only) can still rename it. A Windows program in the twin is mapped by the system through the
// swapped folder, compared with the held scanner before it runs anything, and ended unresumed. A
// Unix program in the twin the system runs itself, at once, before anything can be compared: so
// the path must still lead to the held file when it is handed to the system.
TEST_F(FolderSwapTest, AnImpostorStartedThroughAFolderRenamedByAnEarlierHandleNeverRuns) {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr) {
        GTEST_SKIP() << "only Wine lets a handle without DELETE access rename a held folder";
    }
    const std::string refusal = "Tools::Run: refused " + Narrow(product) + "\\avscan: ";
    const struct {
        const char* what;
        std::wstring impostor;
        bool runByTheSystemAtOnce;  // before it could be compared (see kRunsInWinesWindow)
    } cases[] = {
        {"a Windows program", FromBuildTree(PLANTED_PROGRAM_PATH), false},
        {"a Unix program", FromBuildTree(UNIX_PROGRAM_PATH), true},
    };
    for (const auto& c : cases) {
        fs::remove(productTwin + L"/avscan");
        // A link keeps the Unix program's execute permission, which a copy would lose.
        ASSERT_NE(
            ::CreateHardLinkW((productTwin + L"/avscan").c_str(), c.impostor.c_str(), nullptr), 0)
            << c.what << ": error " << ::GetLastError();
        refusals = 0;
        swaps = 0;
        refusalsReported = 0;
        const int sightings =
            Attack(product + L"/avscan", product, productTwin, L"swap-folder-opened", refusal);
        std::printf("%s: the swap was refused in %d of %d start-scans\n", c.what, refusals,
                    kSwapRounds);
        EXPECT_GT(refusals, 0) << c.what << ": the folder was never swapped in time (the attacker "
                               << "saw the lock " << sightings << " times), so nothing was put "
                               << "to the test";
        EXPECT_EQ(refusalsReported, refusals)
            << c.what << ": a start-scan that met the swapped folder succeeded";
        const std::string ran = marker.Lines();
        if (c.runByTheSystemAtOnce) {
            std::printf("%s: planted code ran %d times\n", c.what, LinesIn(ran));
            EXPECT_LE(LinesIn(ran), kRunsInWinesWindow)
                << c.what << ": planted code ran (the swap was refused " << refusals << " times in "
                << kSwapRounds << " start-scans):\n"
                << ran;
        } else {
            EXPECT_EQ(ran, "") << c.what << ": planted code ran (the swap was refused " << refusals
                               << " times in " << kSwapRounds << " start-scans)";
        }
        fs::remove(scratch / L"planted-ran.txt");
    }
}

// The same handle on the plug-in's folder: a planted companion in the twin would be loaded by
// the path, and its DllMain run inside the host, before its image could be compared.
TEST_F(FolderSwapTest, ACompanionThroughAFolderRenamedByAnEarlierHandleNeverRuns) {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr || ::GetProcAddress(ntdll, "wine_get_version") == nullptr) {
        GTEST_SKIP() << "only Wine lets a handle without DELETE access rename a held folder";
    }
    const int sightings = Attack(plugin + L"/QuellonSystemUtilities.dll", plugin, pluginTwin,
                                 L"swap-folder-opened", "the verified file");
    std::printf("the swap was refused in %d of %d start-scans\n", refusals, kSwapRounds);
    EXPECT_GT(refusals, 0) << "the folder was never swapped in time (the attacker saw the lock "
                           << sightings << " times), so nothing was put to the test";
    EXPECT_EQ(refusalsReported, refusals) << "a start-scan that met the swapped folder succeeded";
    const std::string ran = marker.Lines();
    std::printf("planted code ran %d times\n", LinesIn(ran));
    EXPECT_LE(LinesIn(ran), kRunsInWinesWindow)
        << "planted code ran (the swap was refused " << refusals << " times in " << kSwapRounds
        << " start-scans):\n"
        << ran;
}

// The host (or anything else in the process) loaded another file under the companion's name
// before the plug-in's first call: the plug-in does not take that module for the verified file.
TEST(WindowsLoadedModuleTest, AnotherFileLoadedUnderTheLibrarysNameIsRefused) {
    Scratch scratch;
    const std::wstring fixtures = FromBuildTree(WINDOWS_FIXTURE_DIR);
    fs::create_directories(scratch / L"elsewhere");
    const std::wstring signedCopy = scratch / L"WinFixtureA.dll";
    const std::wstring impostor = scratch / L"elsewhere/WinFixtureA.dll";
    fs::copy_file(fixtures + L"/WinFixtureA.dll", signedCopy);
    // Signed as well, but another library.
    fs::copy_file(fixtures + L"/WinFixtureB.dll", impostor);

    HMODULE loaded = ::LoadLibraryW(impostor.c_str());
    ASSERT_NE(loaded, nullptr);
    const auto result = Quellon::Utilities::LoadSignedModule(Narrow(signedCopy));
    EXPECT_EQ(result.module, nullptr);
    EXPECT_EQ(Quellon::Platform::LastError(), 577u);
    EXPECT_NE(Quellon::Platform::LastLoadFailure().find(
                  "a module that is not the verified file is already loaded as WinFixtureA.dll"),
              std::string::npos)
        << Quellon::Platform::LastLoadFailure();
    ::FreeLibrary(loaded);
    EXPECT_EQ(::GetModuleHandleW(L"WinFixtureA.dll"), nullptr) << "the refusal kept a reference";
}

// The attack of a module loaded first from the library's own path, which then moved the signed
// file into its place: Windows would hand back the module loaded first for that path.
TEST(WindowsLoadedModuleTest, AModuleThatMovedTheSignedFileIntoItsPlaceIsRefused) {
    Scratch scratch;
    const std::wstring fixtures = FromBuildTree(WINDOWS_FIXTURE_DIR);
    const std::wstring path = scratch / L"WinFixtureA.dll";
    fs::copy_file(fixtures + L"/WinFixtureB.dll", path);
    HMODULE loaded = ::LoadLibraryW(path.c_str());
    ASSERT_NE(loaded, nullptr);
    fs::rename(path, scratch / L"moved-away.dll");
    fs::copy_file(fixtures + L"/WinFixtureA.dll", path);

    const auto result = Quellon::Utilities::LoadSignedModule(Narrow(path));
    EXPECT_EQ(result.module, nullptr);
    EXPECT_EQ(Quellon::Platform::LastError(), 577u);
    ::FreeLibrary(loaded);
}

// A byte-identical copy that the host loaded from its own folder is the verified file: it is
// reused, so the process keeps one copy (and one service registry).
TEST(WindowsLoadedModuleTest, AnIdenticalCopyLoadedElsewhereIsReused) {
    Scratch scratch;
    const std::wstring fixtures = FromBuildTree(WINDOWS_FIXTURE_DIR);
    fs::create_directories(scratch / L"host");
    fs::copy_file(fixtures + L"/WinFixtureA.dll", scratch / L"host/WinFixtureA.dll");
    fs::copy_file(fixtures + L"/WinFixtureA.dll", scratch / L"WinFixtureA.dll");
    HMODULE hosts = ::LoadLibraryW((scratch / L"host/WinFixtureA.dll").c_str());
    ASSERT_NE(hosts, nullptr);

    const auto result = Quellon::Utilities::LoadSignedModule(Narrow(scratch / L"WinFixtureA.dll"));
    EXPECT_EQ(result.module, hosts) << Quellon::Platform::LastLoadFailure();
    ::FreeLibrary(result.module);
    ::FreeLibrary(hosts);
    EXPECT_EQ(::GetModuleHandleW(L"WinFixtureA.dll"), nullptr);
}

// DLLs under the names of the companions, the plug-in and the C++ runtime, in the current
// directory and first on PATH: the installed host and the plug-in load only their own.
TEST(WindowsSearchOrderTest, DllsPlantedInTheCurrentDirectoryAndOnPathNeverRun) {
    Scratch scratch;
    const std::wstring install = scratch / L"install";
    const std::wstring planted = scratch / L"planted";
    CopyProductModules(install);
    fs::copy_file(FromBuildTree(MBHOST_PATH), install + L"/mbhost.exe");
    fs::create_directories(planted);
    for (const auto& entry : fs::directory_iterator(install)) {
        if (entry.path().extension() == L".dll") {
            fs::copy_file(FromBuildTree(PLANTED_LIBRARY_PATH),
                          planted + L"/" + entry.path().filename().wstring());
        }
    }
    const std::wstring product = scratch / L"product";
    fs::copy(FromBuildTree(DEMO_PRODUCT_DIR), product);
    PlantedMarker marker(scratch / L"planted-ran.txt");
    const StartOptions options(scratch / L"output.txt", planted, planted);

    EXPECT_EQ(RunToEnd(install + L"/mbhost.exe", L"--help", options), 0u)
        << ReadAll(options.output);
    for (const wchar_t* command : {L"scanner.getprofilelist", L"scanner.startscan"}) {
        EXPECT_EQ(RunToEnd(install + L"/mbhost.exe",
                           L"--product-dir \"" + product + L"\" " + command, options),
                  0u)
            << ReadAll(options.output);
    }
    // The host as built, from its own folder: everything it imports is beside it.
    EXPECT_EQ(RunToEnd(FromBuildTree(MBHOST_PATH), L"--help", options), 0u)
        << ReadAll(options.output);
    EXPECT_EQ(marker.Lines(), "");
}

// Unloading gives back the libraries of a plug-in whose folder lies deeper than 260
// characters: their paths are read in full.
TEST(WindowsLongPathTest, UnloadingGivesBackLibrariesLoadedThroughALongPath) {
    Scratch scratch;
    std::wstring deep = scratch.Path();
    while (deep.size() < 300) deep += L"/" + std::wstring(60, L'd');
    fs::create_directories(deep);
    const std::wstring fixtures = FromBuildTree(WINDOWS_FIXTURE_DIR);
    for (const wchar_t* name : {L"WindowsProbe.dll", L"WinFixtureA.dll", L"WinFixtureB.dll"}) {
        fs::copy_file(fixtures + L"/" + name, deep + L"/" + name);
    }
    ASSERT_GT((deep + L"/WinFixtureA.dll").size(), 260u);
    for (int cycle = 0; cycle < 3; ++cycle) {
        HMODULE probe = ::LoadLibraryExW((deep + L"/WindowsProbe.dll").c_str(), nullptr,
                                         LOAD_WITH_ALTERED_SEARCH_PATH);
        ASSERT_NE(probe, nullptr) << "error " << ::GetLastError();
        const auto call = reinterpret_cast<ProbeCallFunction>(
            reinterpret_cast<void*>(::GetProcAddress(probe, "ProbeCall")));
        ProbeCallResult result{};
        call("A.Identity", &result);
        EXPECT_EQ(result.value, 'A') << Narrow(result.fullMessage);
        EXPECT_NE(::GetModuleHandleW(L"WinFixtureA.dll"), nullptr);
        ASSERT_NE(::FreeLibrary(probe), 0);
        EXPECT_EQ(::GetModuleHandleW(L"WinFixtureA.dll"), nullptr) << "cycle " << cycle;
    }
    // The runtime's own removal stops at 260 characters; the long form does not.
    for (std::wstring folder = deep; folder.size() > scratch.Path().size();
         folder.erase(folder.find_last_of(L'/'))) {
        std::wstring extended = L"\\\\?\\" + folder;
        std::replace(extended.begin(), extended.end(), L'/', L'\\');
        for (const wchar_t* name : {L"WindowsProbe.dll", L"WinFixtureA.dll", L"WinFixtureB.dll"}) {
            ::DeleteFileW((extended + L"\\" + name).c_str());
        }
        EXPECT_NE(::RemoveDirectoryW(extended.c_str()), 0) << Narrow(folder);
    }
}

}  // namespace
