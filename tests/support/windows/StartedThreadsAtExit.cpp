// Linked into every Windows test program: at exit, waits until each thread of the process has
// started running before the process ends.
//
// Under Wine 8.0 a process that ends while one of its threads is still starting up crashes now
// and then (SIGSEGV, exit status 139, after every DLL's PROCESS_DETACH has returned), although
// every test passed. GoogleTest starts such a thread itself: on Windows its thread-local values
// (SCOPED_TRACE's stack among them) make it start a thread that watches for the using thread's
// end, and never waits for it. A short test that uses SCOPED_TRACE on the main thread then
// ends just after that thread was created. docs/windows.md has the measurements.
//
// A thread has started once it calls the program's TLS callbacks with DLL_THREAD_ATTACH, just
// before its own function. The wait is bounded: a thread left suspended on purpose cannot hold
// the program up for long, and the exit goes ahead as before.

#include <windows.h>
// Needs the types of windows.h.
#include <tlhelp32.h>

#include <cstdlib>
#include <set>

namespace {

SRWLOCK startedLock = SRWLOCK_INIT;
std::set<DWORD>* started = nullptr;  // guarded by startedLock; kept until the process ends

void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_THREAD_ATTACH) return;
    AcquireSRWLockExclusive(&startedLock);
    if (started == nullptr) started = new std::set<DWORD>;
    started->insert(GetCurrentThreadId());
    ReleaseSRWLockExclusive(&startedLock);
}

bool HasStarted(DWORD thread) {
    AcquireSRWLockShared(&startedLock);
    const bool known = started != nullptr && started->count(thread) != 0;
    ReleaseSRWLockShared(&startedLock);
    return known;
}

// False while a thread of this process other than the caller has not reached its TLS callbacks,
// or when the threads cannot be listed.
bool AllOtherThreadsStarted() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    const DWORD process = GetCurrentProcessId();
    const DWORD self = GetCurrentThreadId();
    bool all = true;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more && all;
         more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self) continue;
        all = HasStarted(entry.th32ThreadID);
    }
    CloseHandle(snapshot);
    return all;
}

void WaitForStartingThreads() {
    constexpr ULONGLONG kLimitMs = 10000;
    const ULONGLONG deadline = GetTickCount64() + kLimitMs;
    while (!AllOtherThreadsStarted() && GetTickCount64() < deadline) Sleep(1);
}

[[maybe_unused]] const int registered = std::atexit(WaitForStartingThreads);

}  // namespace

// The loader calls every pointer between the runtime's .CRT$XLA and .CRT$XLZ markers.
extern "C" __attribute__((section(".CRT$XLY"), used))
const PIMAGE_TLS_CALLBACK qlsignStartedThreadsCallback = OnThreadEvent;
