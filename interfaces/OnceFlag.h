#pragma once

#include <atomic>
#include <mutex>
#include <utility>

namespace Quellon::Utilities {

// A once-only flag with the semantics of std::call_once: Run calls `f` until one call returns
// normally and never again after that; a caller that arrives while another thread runs it
// waits for that run; when `f` throws, the exception reaches the caller and the flag stays
// unset, so the next Run tries again. std::call_once itself is not used because with the
// Windows toolchain's thread library an exception thrown through it ends the process instead
// of reaching the caller.
class OnceFlag {
  public:
    template <class Function>
    void Run(Function&& f) {
        if (done_.load(std::memory_order_acquire)) return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_.load(std::memory_order_relaxed)) return;
        std::forward<Function>(f)();
        done_.store(true, std::memory_order_release);
    }

  private:
    std::mutex mutex_;
    std::atomic<bool> done_{false};
};

}  // namespace Quellon::Utilities
