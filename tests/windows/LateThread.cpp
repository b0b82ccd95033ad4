// A program whose last thread starts only while the program ends: created suspended, it is
// resumed by another thread once exit has begun (an atexit handler of main signals it). When
// that thread reaches the program's TLS callbacks, it writes "late thread started" to stdout.
// Linked with the test programs' wait at exit, it always writes the line; a program that ends
// without that wait is gone before the thread is resumed.

#include <windows.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<DWORD> lateThread{0};
HANDLE exiting = nullptr;

void NTAPI OnThreadEvent(PVOID, DWORD reason, PVOID) {
    if (reason != DLL_THREAD_ATTACH || GetCurrentThreadId() != lateThread.load()) return;
    static const char text[] = "late thread started\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, sizeof text - 1, &written, nullptr);
}

DWORD WINAPI Idle(LPVOID) {
    return 0;
}

DWORD WINAPI ResumeOnceExiting(LPVOID late) {
    WaitForSingleObject(exiting, INFINITE);
    // Enough for a process that does not wait to be gone; the waiting one does not depend on it.
    Sleep(200);
    ResumeThread(static_cast<HANDLE>(late));
    return 0;
}

}  // namespace

// Sorted before the wait's own callback (.CRT$XLY): the line is written before the thread
// counts as started.
extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK lateThreadCallback =
    OnThreadEvent;

int main() {
    exiting = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    const HANDLE late = CreateThread(nullptr, 0, Idle, nullptr, CREATE_SUSPENDED, &id);
    if (exiting == nullptr || late == nullptr) return 2;
    lateThread = id;
    const HANDLE resumer = CreateThread(nullptr, 0, ResumeOnceExiting, late, 0, nullptr);
    if (resumer == nullptr) return 2;
    CloseHandle(resumer);
    // Registered after the wait's handler (at static initialisation), so it runs before it.
    std::atexit([] { SetEvent(exiting); });
    return 0;
}
