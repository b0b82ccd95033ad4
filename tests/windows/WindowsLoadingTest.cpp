/*
 * Checks on real files and processes how signed DLLs are locked, verified and loaded, and how
 * delay-loaded imports bind to them. The lock and load tests work on scratch copies of a signed
 * fixture and read the lock's state from the sharing errors that other openers get. The binding
 * tests load a probe DLL, call its imports by name and compare the import slots before and after;
 * they count on nothing having been loaded earlier in the process. The mbhost tests start the
 * program itself and judge it by exit code, captured output and the scanner's record.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Exception.h"
#include "LoadQuellonSignedBinary.h"
#include "WindowsProbe.h"
#include "WindowsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Quellon::Utilities::Exception;
using namespace WindowsTest;

// The build tree's own file, shared by the tests: they copy it to a scratch folder before they
// lock, hold or alter it.
std::wstring SignedFixture() {
    return FromBuildTree(WINDOWS_FIXTURE_DIR) + L"/WinFixtureA.dll";
}

// The helper's exit code is the answer, compared with the same values that OpenForWriting gives:
// ERROR_SHARING_VIOLATION (32) while the file is locked, 0 once it can be opened.
DWORD TryWriteFromAnotherProcess(const std::wstring& path) {
    return RunToEnd(FromBuildTree(FILE_HOLDER_PATH), L"try-write \"" + path + L"\"");
}

// Gives 0 or the system's error code. It shares reading, writing and deleting, so a sharing
// violation comes from what another handle or a mapped image denies, not from a demand of its own.
// OPEN_EXISTING leaves the file's content alone.
DWORD OpenForWriting(const std::wstring& path) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
    ::CloseHandle(file);
    return 0;
}

// Tries writing, deleting and renaming under the lock, then writing again after Unlock, which
// shows that the lock was what stood in the way.
TEST(WindowsLockTest, WhileTheLockIsHeldNobodyCanWriteRenameOrDeleteTheFile) {
    Scratch scratch;
    const std::wstring path = scratch / L"Locked.dll";
    fs::copy_file(SignedFixture(), path);
    Quellon::Utilities::LoadQuellonSignedBinary binary(Narrow(path));
    ASSERT_EQ(binary.GetPath(), path);
    binary.Lock();

    EXPECT_EQ(OpenForWriting(path), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(TryWriteFromAnotherProcess(path), ERROR_SHARING_VIOLATION);
    // DeleteFileW and MoveFileW give 0 on failure. The error code is read in the very next
    // statement, before another system call can replace it.
    EXPECT_EQ(::DeleteFileW(path.c_str()), 0);
    EXPECT_EQ(::GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(::MoveFileW(path.c_str(), (scratch / L"Moved.dll").c_str()), 0);
    EXPECT_EQ(::GetLastError(), ERROR_SHARING_VIOLATION);
    // Readers that deny writers themselves may still look at it.
    HANDLE reader = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    // This handle shares reading only: left open, it would itself turn away the writers tried
    // after Unlock.
    if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);

    binary.Unlock();
    EXPECT_EQ(OpenForWriting(path), 0u);
    EXPECT_EQ(TryWriteFromAnotherProcess(path), 0u);
}

// A file that cannot be locked is never checked or loaded; the message carries the system's
// reason.
TEST(WindowsLockTest, FileThatCannotBeLockedIsRefusedWithTheSystemsCode) {
    Scratch scratch;
    const std::wstring held = scratch / L"Held.dll";
    fs::copy_file(SignedFixture(), held);
    // The process id keeps the event's name apart from that of another test process running at the
    // same time.
    const std::wstring eventName = L"QuellonHeld" + std::to_wstring(::GetCurrentProcessId());
    // Manual reset and not signalled at first, so the signal stays set even if the helper gives it
    // before the wait begins.
    HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    ASSERT_NE(ready, nullptr);
    HANDLE holder =
        Start(FromBuildTree(FILE_HOLDER_PATH), L"hold-write \"" + held + L"\" " + eventName);
    ASSERT_NE(holder, nullptr);
    // The load must not be tried before the helper has the file open, or it could succeed; the
    // event says when that is so.
    ASSERT_EQ(::WaitForSingleObject(ready, 30000), WAIT_OBJECT_0);

    // Held.dll exists but is open for writing in the helper, which gives code 32; Missing.dll was
    // never created, which gives code 2. Both must fail at the locking step, so only the path and
    // the number in the message differ.
    const struct {
        std::wstring path;
        std::uint64_t code;
    } cases[] = {
        {held, ERROR_SHARING_VIOLATION},
        {scratch / L"Missing.dll", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.path));
        try {
            Quellon::Utilities::LoadSignedModule(Narrow(c.path));
            ADD_FAILURE() << "loaded";
        } catch (const Exception& error) {
            EXPECT_EQ(error.GetFullMessage(),
                      L"Could not lock the binary before secure loading. File: " + c.path +
                          L" (ErrorCode: " + std::to_wstring(c.code) + L")");
            EXPECT_EQ(error.GetErrorCode(), c.code);
            // The location is compared as literal text, number included, so an exception that
            // reports another place fails here even if its message is right.
            EXPECT_EQ(error.GetSourceLocation(), L"Source\\LoadQuellonSignedBinary Line:97");
        }
        // The full path is looked up, so the signed fixture loaded from some other folder would
        // not count. The lookup itself takes no reference.
        EXPECT_EQ(::GetModuleHandleW(c.path.c_str()), nullptr);
    }
    ::TerminateProcess(holder, 0);
    ::WaitForSingleObject(holder, 30000);
    ::CloseHandle(holder);
    ::CloseHandle(ready);
}

// Two copies of one signed file go through the same loader; the byte changed in the second is what
// separates success from refusal.
TEST(WindowsLoadTest, SignedFileLoadsFromItsPathAndAnAlteredOneIsRefused) {
    Scratch scratch;
    const std::wstring intact = scratch / L"Intact.dll";
    const std::wstring altered = scratch / L"Altered.dll";
    fs::copy_file(SignedFixture(), intact);
    fs::copy_file(SignedFixture(), altered);
    FlipByte(altered, fs::file_size(altered) / 3);

    const auto loaded = Quellon::Utilities::LoadSignedModule(Narrow(intact));
    ASSERT_NE(loaded.module, nullptr);
    EXPECT_EQ(loaded.path, intact);
    // The module found under the full path must be the one returned, which rules out a library of
    // the same name loaded from another folder.
    EXPECT_EQ(::GetModuleHandleW(intact.c_str()), loaded.module);
    EXPECT_EQ(OpenForWriting(intact), ERROR_SHARING_VIOLATION) << "a loaded image stays protected";
    ::FreeLibrary(loaded.module);

    try {
        Quellon::Utilities::LoadSignedModule(Narrow(altered));
        ADD_FAILURE() << "an altered file was loaded";
    } catch (const Exception& error) {
        EXPECT_EQ(error.GetFullMessage(),
                  L"QLSign check failed with QLSign error code 9. (File may be corrupted) File: " +
                      altered);
        // The 9 in the message is the signature check's own result, not a system error, so the
        // exception carries kNoCode.
        EXPECT_EQ(error.GetErrorCode(), Exception::kNoCode);
        EXPECT_EQ(error.GetSourceLocation(), L"Source\\LoadQuellonSignedBinary Line:138");
    }
    EXPECT_EQ(::GetModuleHandleW(altered.c_str()), nullptr);
    EXPECT_EQ(OpenForWriting(altered), 0u) << "the lock is released";
}

// The probe DLL, loaded for one test: every test runs in a process of its own.
class WindowsBindingTest : public testing::Test {
  protected:
    void SetUp() override {
        const std::wstring path = FromBuildTree(WINDOWS_FIXTURE_DIR) + L"/WindowsProbe.dll";
        // With this flag and a full path, the probe's own imports are looked for in the probe's
        // folder instead of the test program's.
        probe = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        ASSERT_NE(probe, nullptr) << "error " << ::GetLastError();
        call = Function<ProbeCallFunction>("ProbeCall");
        callUncaught = Function<ProbeCallUncaughtFunction>("ProbeCallUncaught");
        slot = Function<ProbeSlotValueFunction>("ProbeSlotValue");
        pathCount = Function<ProbeModulePathCountFunction>("ProbeModulePathCount");
        unload = Function<ProbeUnloadFunction>("ProbeUnload");
        loadAll = Function<ProbeLoadAllFunction>("ProbeLoadAll");
        wchar_t own[MAX_PATH] = {};
        ::GetModuleFileNameW(probe, own, MAX_PATH);
        // Turns a path such as C:\b\WindowsProbe.dll into C:/b/ by changing the separators and
        // cutting after the last one. The expected message for the library that does not exist is
        // built from this.
        probeDirectory = own;
        std::replace(probeDirectory.begin(), probeDirectory.end(), L'\\', L'/');
        probeDirectory.erase(probeDirectory.find_last_of(L'/') + 1);
    }

    template <class F>
    F Function(const char* name) {
        // GetProcAddress gives null for a name that the probe does not export, and the casts check
        // nothing: the name and F must both match the probe's declaration.
        return reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(probe, name)));
    }

    // For calls that may fail: the probe catches the Exception and reports it in the result,
    // whereas callUncaught lets it through to the test.
    ProbeCallResult Call(const char* function) {
        ProbeCallResult result{};
        call(function, &result);
        return result;
    }

    // Looks only among loaded modules and takes no reference, so asking for an address neither
    // loads a library nor keeps one in memory. Gives null if the library is not loaded.
    static void* Export(const wchar_t* library, const char* name) {
        HMODULE module = ::GetModuleHandleW(library);
        return module == nullptr ? nullptr
                                 : reinterpret_cast<void*>(::GetProcAddress(module, name));
    }

    // Asks the system which module the address belongs to. The reference count is left unchanged,
    // since an extra reference would keep the module loaded after it is freed. An address in no
    // module gives false.
    static bool IsInside(HMODULE module, void* address) {
        HMODULE owner = nullptr;
        return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                        GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                    static_cast<const wchar_t*>(address), &owner) != 0 &&
               owner == module;
    }

    HMODULE probe = nullptr;
    // This pointer and the five below lead into the probe's code, so they must not be used once
    // the probe has been freed.
    ProbeCallFunction call = nullptr;
    ProbeCallUncaughtFunction callUncaught = nullptr;
    ProbeSlotValueFunction slot = nullptr;
    ProbeModulePathCountFunction pathCount = nullptr;
    ProbeUnloadFunction unload = nullptr;
    ProbeLoadAllFunction loadAll = nullptr;
    std::wstring probeDirectory;
};

TEST_F(WindowsBindingTest, FirstCallLoadsTheLibraryOnceAndLaterCallsGoStraightToTheFunction) {
    // Holds only in a fresh process; a library left from another test would make the first call
    // below prove nothing.
    EXPECT_EQ(::GetModuleHandleW(L"WinFixtureA.dll"), nullptr);
    EXPECT_TRUE(IsInside(probe, slot("A.Identity"))) << "the slot starts on the linker's thunk";
    EXPECT_TRUE(IsInside(probe, slot("A.Calls")));

    EXPECT_EQ(Call("A.Identity").value, 'A');
    EXPECT_EQ(pathCount(), 1);
    EXPECT_EQ(slot("A.Identity"), Export(L"WinFixtureA.dll", "FixtureAIdentity"));
    EXPECT_TRUE(IsInside(probe, slot("A.Calls"))) << "only the called function is bound";

    // Another function of the loaded library binds without loading it again; after that the
    // slot holds the function itself, so the calls reach the same copy of the library.
    EXPECT_EQ(Call("A.Calls").value, 1);
    EXPECT_EQ(slot("A.Calls"), Export(L"WinFixtureA.dll", "FixtureACalls"));
    EXPECT_EQ(Call("A.Calls").value, 2);
    // The counter runs on from 2 to 3, although this call enters the probe by another function; a
    // second copy of the library would have answered 1.
    EXPECT_EQ(callUncaught("A.Calls"), 3);
    // Four calls through two functions of the library have recorded a single load.
    EXPECT_EQ(pathCount(), 1);

    EXPECT_EQ(Call("B.Identity").value, 'B');
    EXPECT_EQ(pathCount(), 2);
    EXPECT_EQ(slot("B.Identity"), Export(L"WinFixtureB.dll", "FixtureBIdentity"));

    // Unloading the probe gives back both libraries that it loaded.
    ASSERT_NE(::FreeLibrary(probe), 0);
    probe = nullptr;
    EXPECT_EQ(::GetModuleHandleW(L"WinFixtureA.dll"), nullptr);
    EXPECT_EQ(::GetModuleHandleW(L"WinFixtureB.dll"), nullptr);
}

TEST_F(WindowsBindingTest, UnloadingPutsTheThunksBackAndTheNextCallLoadsTheLibraryAgain) {
    // The thunks' addresses are known only at run time, so they are noted before the first call
    // replaces them in the slots.
    void* const lazyIdentity = slot("A.Identity");
    void* const lazyCalls = slot("A.Calls");
    EXPECT_EQ(unload("WinFixtureA.dll"), 0) << "nothing loaded yet";
    ASSERT_EQ(Call("A.Identity").value, 'A');
    ASSERT_EQ(Call("A.Calls").value, 1);

    EXPECT_EQ(unload("winfixturea.dll"), 0) << "the name is compared letter for letter";
    EXPECT_EQ(unload("WinFixtureA.dll"), 1);
    // Both slots must go back, not just one: a slot still holding the old address would send the
    // next call into memory that is no longer mapped.
    EXPECT_EQ(slot("A.Identity"), lazyIdentity);
    EXPECT_EQ(slot("A.Calls"), lazyCalls);
    EXPECT_EQ(::GetModuleHandleW(L"WinFixtureA.dll"), nullptr);
    EXPECT_EQ(unload("WinFixtureA.dll"), 0);

    // A fresh copy: its call count starts again.
    EXPECT_EQ(Call("A.Calls").value, 1);
    EXPECT_NE(::GetModuleHandleW(L"WinFixtureA.dll"), nullptr);
    // Paths are recorded per load, not per file, and unloading removes none: the first load and
    // the reload make 2.
    EXPECT_EQ(pathCount(), 2);
}

// Threads that make the first call at once each load the library; one handle is published and
// the others give their reference back, so a single unload releases it entirely.
TEST_F(WindowsBindingTest, RacingFirstCallsPublishOneLibrary) {
    constexpr int kThreads = 8;
    std::vector<int> values(kThreads);
    // A starting line: each thread counts itself off and spins until the count falls from 8 to 0,
    // so that the first calls come as close together as possible.
    std::atomic<int> waiting{kThreads};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing it. Each thread writes
        // only its own element, so the vector needs no lock.
        threads.emplace_back([&, i] {
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            values[i] = callUncaught("A.Calls");
        });
    }
    for (auto& thread : threads) thread.join();
    // The threads finish in no fixed order, but one shared counter must have given 1 to 8 once
    // each. Two copies would repeat numbers, such as 1, 1, 2.
    std::sort(values.begin(), values.end());
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(values[i], i + 1) << "one copy counted all calls";
    // How many threads got as far as loading depends on timing, so only the lower bound is
    // certain.
    EXPECT_GE(pathCount(), 1);
    EXPECT_EQ(unload("WinFixtureA.dll"), 1);
    EXPECT_EQ(::GetModuleHandleW(L"WinFixtureA.dll"), nullptr) << "no reference was left over";
}

// Binding a whole library at once works for a library that the helper has met: every
// function that it has binds, and the one it lacks is reported.
TEST_F(WindowsBindingTest, LoadingAllImportsBindsEveryFunctionTheLibraryHas) {
    // Before any call into the library the helper does not know it, and the request fails with
    // error 126 in HRESULT form; the ordinary call that follows makes it known.
    EXPECT_EQ(loadAll("WinFixtureB.dll"), HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND));
    ASSERT_EQ(Call("B.Identity").value, 'B');
    EXPECT_EQ(loadAll("WinFixtureB.dll"), S_OK);

    void* const lazyMissing = slot("A.Missing");
    ASSERT_EQ(Call("A.Identity").value, 'A');
    EXPECT_EQ(loadAll("WinFixtureA.dll"), HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND));
    // This function was never called, so its slot can only have been filled by the request for all
    // imports, in spite of the error that it returned.
    EXPECT_EQ(slot("A.Calls"), Export(L"WinFixtureA.dll", "FixtureACalls"));
    EXPECT_EQ(slot("A.Missing"), lazyMissing);
}

TEST_F(WindowsBindingTest, FailedFirstCallsRaiseTheExceptionInTheCaller) {
    // The two ways a first call can fail: the library loads but lacks the function (127), or its
    // file does not exist, so that locking it fails already (2).
    const struct {
        const char* function;
        std::wstring fullMessage;
        std::wstring location;
    } cases[] = {
        {"A.Missing", L"Error loading the function: FixtureAMissing (ErrorCode: 127)",
         L"Source\\DelayHook Line:125"},
        {"Gone.Identity",
         L"Could not lock the binary before secure loading. File: " + probeDirectory +
             L"WinFixtureGone.dll (ErrorCode: 2)",
         L"Source\\LoadQuellonSignedBinary Line:97"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.function);
        void* const lazy = slot(c.function);
        // Each call tries again and fails again; the slot stays on its thunk.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const ProbeCallResult result = Call(c.function);
            EXPECT_EQ(result.raised, 1);
            EXPECT_EQ(std::wstring(result.fullMessage), c.fullMessage);
            EXPECT_EQ(std::wstring(result.location), c.location);
            EXPECT_EQ(slot(c.function), lazy);
        }
        // Out of the probe into this program, as any caller of the library would get it.
        EXPECT_THROW(callUncaught(c.function), Exception);
    }
    EXPECT_EQ(Call("A.Identity").value, 'A') << "the library's other functions still bind";
}

TEST(WindowsMbhostTest, RunsBothCommandsOnTheDemoProduct) {
    Scratch scratch;
    const std::wstring product = scratch / L"product";
    fs::copy(FromBuildTree(DEMO_PRODUCT_DIR), product);
    // A record left in the demo folder by an earlier run would end the wait below at once and be
    // taken for this scan's.
    fs::remove(product + L"/last-scan.txt");
    const std::wstring mbhost = FromBuildTree(MBHOST_PATH);
    const std::wstring output = scratch / L"output.txt";

    ASSERT_EQ(
        RunToEnd(mbhost, L"--product-dir \"" + product + L"\" scanner.getprofilelist", {output}),
        0u)
        << ReadAll(output);
    const std::string profiles = ReadAll(output);
    EXPECT_NE(profiles.find("\"name\": \"Whole computer\""), std::string::npos) << profiles;
    EXPECT_NE(profiles.find("\"isDefault\": \"true\""), std::string::npos) << profiles;

    ASSERT_EQ(RunToEnd(mbhost, L"--product-dir \"" + product + L"\" scanner.startscan", {output}),
              0u)
        << ReadAll(output);
    // The scanner runs on its own; it writes what it was given when it is done.
    const std::wstring record = product + L"/last-scan.txt";
    // Waits at most 300 times 100 ms, about 30 seconds, and stops as soon as the record exists.
    for (int wait = 0; wait < 300 && !fs::exists(record); ++wait) ::Sleep(100);
    // Its record is written in binary, so that it reads the same on every platform.
    EXPECT_EQ(ReadAll(record), "/CFG=" + Narrow(product) + "\\sysscan.qlp\n/GUIMODE=1\n");
}

}  // namespace

// A product installed in one folder: mbhost, the plug-in, its companions and the runtime DLLs,
// so that every module of the process comes from there.
class WindowsAlteredCompanionTest : public testing::Test {
  protected:
    void SetUp() override {
        for (const auto& entry : fs::directory_iterator(FromBuildTree(PLUGIN_DIRECTORY))) {
            if (entry.path().extension() == L".dll") {
                fs::copy_file(entry.path(), install / entry.path().filename().wstring());
            }
        }
        fs::copy_file(FromBuildTree(MBHOST_PATH), install / L"mbhost.exe");
        fs::copy(FromBuildTree(DEMO_PRODUCT_DIR), product);
        fs::remove(product + L"/last-scan.txt");
    }

    // mbhost's exit code; its output in `output`.
    DWORD Mbhost(const std::wstring& command, std::string& output) {
        const std::wstring file = install / L"output.txt";
        const DWORD code = RunToEnd(install / L"mbhost.exe",
                                    L"--plugin \"" + (install / L"ScannerPlugin.dll") +
                                        L"\" --product-dir \"" + product + L"\" " + command,
                                    {file});
        output = ReadAll(file);
        // The tests below expect 0 for a command that worked, 1 for a scan that could not start
        // and 2 for a plug-in that could not be created.
        return code;
    }

    // Must stay declared before the product path, which is built from it: members are initialised
    // in the order of their declaration.
    Scratch install;
    const std::wstring product = install / L"product";
};

TEST_F(WindowsAlteredCompanionTest, AlteredSystemUtilitiesFailTheScanAndNoScannerStarts) {
    FlipByte(install / L"QuellonSystemUtilities.dll",
             fs::file_size(install / L"QuellonSystemUtilities.dll") / 2);
    std::string output;
    // The profile list does not depend on the altered library, so this also shows that the folder
    // is otherwise in working order.
    EXPECT_EQ(Mbhost(L"scanner.getprofilelist", output), 0u) << output;
    // Has to exist before the scan command runs, because the check below expects to find mbhost
    // among the processes of its job.
    WindowsTest::StartedProcesses started;
    EXPECT_EQ(Mbhost(L"scanner.startscan", output), 1u) << output;
    EXPECT_NE(output.find("log[4]: Cannot start scanner. Message: "), std::string::npos) << output;
    EXPECT_NE(output.find("statusArea.scanner.cannotLaunchScanException"), std::string::npos)
        << output;
    // mbhost and whatever it started have ended: a scanner would have written its record.
    EXPECT_GE(started.WaitForAll(), 1u) << "mbhost did not run in the job";
    EXPECT_FALSE(fs::exists(product + L"/last-scan.txt"));
}

TEST_F(WindowsAlteredCompanionTest, AlteredProductUtilitiesKeepThePluginFromBeingCreated) {
    const std::wstring library = install / L"QuellonProductUtilities.dll";
    FlipByte(library, fs::file_size(library) / 2);
    std::string output;
    // Unlike the altered system utilities, this library is needed to create the plug-in, so even
    // listing the profiles fails.
    EXPECT_EQ(Mbhost(L"scanner.getprofilelist", output), 2u) << output;
    // The whole output is compared, not searched, so any further line from mbhost would fail the
    // test too.
    EXPECT_EQ(output,
              "mbhost: QLSign check failed with QLSign error code 9. (File may be corrupted) "
              "File: " +
                  Narrow(library) + " [Source\\LoadQuellonSignedBinary Line:138]\r\n");
}
