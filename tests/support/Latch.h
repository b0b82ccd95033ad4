#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace TestSupport {

// A single-use latch, as std::latch, on a mutex and a condition variable. std::latch and
// std::barrier wait through libstdc++'s atomic waiting, which without a futex (the Windows
// build) can miss a wake-up and leave a thread waiting for ever.
class Latch {
  public:
    explicit Latch(std::ptrdiff_t count) : count_(count) {}
    Latch(const Latch&) = delete;
    Latch& operator=(const Latch&) = delete;

    void count_down(std::ptrdiff_t n = 1) {
        std::lock_guard<std::mutex> lock(mutex_);
        count_ -= n;
        if (count_ <= 0) reached_.notify_all();
    }

    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        reached_.wait(lock, [&] { return count_ <= 0; });
    }

    void arrive_and_wait() {
        count_down();
        wait();
    }

  private:
    std::mutex mutex_;
    std::condition_variable reached_;
    std::ptrdiff_t count_;
};

}  // namespace TestSupport
