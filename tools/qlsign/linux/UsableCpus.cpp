/*
 * Counts the CPUs in the calling thread's affinity mask, falling back to 1.
 */
#include <sched.h>

#include "OrderedWork.h"

std::size_t UsableCpuCount() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 1;
    const int count = CPU_COUNT(&cpus);
    return count > 0 ? static_cast<std::size_t>(count) : 1;
}
