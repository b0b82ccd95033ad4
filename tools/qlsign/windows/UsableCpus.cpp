/*
 * Counts the set bits of the process's affinity mask: binary 1011 gives 3, an unreadable mask 1.
 */
#include <windows.h>

#include <bit>
#include <cstdint>

#include "OrderedWork.h"

std::size_t UsableCpuCount() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
    return static_cast<std::size_t>(std::popcount(static_cast<std::uintptr_t>(process)));
}
