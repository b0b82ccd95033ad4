/*
 * Spreads numbered items over threads and hands them back in the order of their numbers. Workers
 * draw indices from one atomic counter, so no item is taken twice, and mark each one done under a
 * mutex, while the calling thread waits for one index after another and reports it. Without a
 * worker thread, the calling thread does the work itself.
 */
#include "OrderedWork.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

class InOrder {
  public:
    InOrder(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work)
        : work_(work), done_(count, false), errors_(count) {}

    void Work(std::size_t worker) {
        for (;;) {
            const std::size_t index = next_.fetch_add(1);
            if (index >= done_.size()) return;
            try {
                work_(index, worker);
            } catch (...) {
                // Stored before `done_` is set under the mutex, so Await sees it once it sees the
                // item done.
                errors_[index] = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            done_[index] = true;
            // Other items need no wake-up: Await tests `done_` under the mutex before it sleeps.
            if (index == awaited_) finished_.notify_one();
        }
    }

    void Await(std::size_t index) {
        std::unique_lock lock(mutex_);
        awaited_ = index;
        finished_.wait(lock, [&] { return done_[index]; });
        if (errors_[index]) std::rethrow_exception(errors_[index]);
    }

  private:
    const std::function<void(std::size_t, std::size_t)>& work_;
    std::atomic<std::size_t> next_{0};
    std::mutex mutex_;
    std::condition_variable finished_;
    std::vector<bool> done_;  // under mutex_
    std::vector<std::exception_ptr> errors_;
    std::size_t awaited_ = 0;
};

// Joins the workers however the calling thread leaves.
struct Joined {
    std::vector<std::thread> threads;
    ~Joined() {
        for (std::thread& thread : threads) thread.join();
    }
};

}  // namespace

void RunInOrder(std::size_t count, std::size_t jobs,
                const std::function<void(std::size_t index, std::size_t worker)>& work,
                const std::function<void(std::size_t index)>& report) {
    InOrder items(count, work);
    // Declared after `items` so that it is destroyed first: the threads are joined while the state
    // they use still exists.
    Joined workers;
    if (jobs > 1 && count > 1) {
        for (std::size_t worker = 0; worker < std::min(jobs, count); ++worker) {
            try {
                workers.threads.emplace_back([&items, worker] { items.Work(worker); });
            } catch (const std::system_error&) {
                break;  // the threads there are do the work
            }
        }
    }
    if (workers.threads.empty()) items.Work(0);
    for (std::size_t index = 0; index < count; ++index) {
        items.Await(index);
        report(index);
    }
}
