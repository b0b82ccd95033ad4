#include "ThreadPlacement.h"

#include <pthread.h>
#include <windows.h>

namespace QLSign {

void KeepOffTheCallersCpu(std::thread& thread) noexcept {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return;
    const DWORD here = GetCurrentProcessorNumber();
    if (here >= sizeof(DWORD_PTR) * 8) return;
    const DWORD_PTR others = process & ~(DWORD_PTR{1} << here);
    if (others == 0 || others == process) return;
    // Best effort: a thread left where the scheduler puts it still computes the same digest.
    // The POSIX-thread runtime's std::thread is a winpthreads thread; this is its Windows handle.
    (void)SetThreadAffinityMask(pthread_gethandle(thread.native_handle()), others);
}

}  // namespace QLSign
