#pragma once

#include <thread>

namespace QLSign {

// Lets `thread` run on any CPU this process may use except the one the calling thread runs on
// now, so that the two never take turns on one CPU while another is busy with something else.
// Does nothing with fewer than two CPUs to choose from, or where it cannot be done. Each
// platform implements it in its own directory.
void KeepOffTheCallersCpu(std::thread& thread) noexcept;

}  // namespace QLSign
