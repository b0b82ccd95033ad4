#pragma once

#include <cstddef>
#include <functional>

// The CPUs this process may run on (its affinity mask), at least 1. Each platform implements it
// in its own directory.
std::size_t UsableCpuCount();

// Calls work(i, worker) for every i below `count` on up to `jobs` threads, `worker` being the
// thread's own number below `jobs` (for state a thread keeps from item to item), and report(i)
// on the calling thread for i = 0, 1, ... in that order, each as soon as work(i) has returned:
// results come out in the order of the items, whichever finishes first. With one job, one
// item, or no thread to be had, everything runs on the calling thread. An exception from
// work(i) is thrown again by the calling thread where report(i) would have run.
void RunInOrder(std::size_t count, std::size_t jobs,
                const std::function<void(std::size_t index, std::size_t worker)>& work,
                const std::function<void(std::size_t index)>& report);
