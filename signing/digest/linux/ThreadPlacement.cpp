#include "ThreadPlacement.h"

#include <pthread.h>
#include <sched.h>

namespace QLSign {

void KeepOffTheCallersCpu(std::thread& thread) noexcept {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int here = sched_getcpu();
    if (here < 0 || sched_getaffinity(0, sizeof allowed, &allowed) != 0 ||
        !CPU_ISSET(here, &allowed) || CPU_COUNT(&allowed) < 2) {
        return;
    }
    CPU_CLR(here, &allowed);
    // Best effort: a thread left where the scheduler puts it still computes the same digest.
    (void)pthread_setaffinity_np(thread.native_handle(), sizeof allowed, &allowed);
}

}  // namespace QLSign
