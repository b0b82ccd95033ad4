// qlsign's workers: every item done once, on a worker of its own number, and reported on the
// calling thread in the order of the items whichever finishes first; an item's exception
// comes out at its place. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "OrderedWork.h"

namespace {

TEST(RunInOrder, ReportsInTheOrderOfTheItemsWhicheverFinishesFirst) {
    for (const std::size_t jobs :
         {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{64}}) {
        constexpr std::size_t kCount = 40;
        std::vector<std::atomic<int>> done(kCount);
        std::vector<std::size_t> workerOf(kCount);
        std::vector<std::size_t> reported;
        const auto caller = std::this_thread::get_id();
        std::set<std::thread::id> reporters;
        RunInOrder(
            kCount, jobs,
            [&](std::size_t i, std::size_t worker) {
                // The first items take longest, so later ones finish first.
                if (i < 3) std::this_thread::sleep_for(std::chrono::milliseconds(30 - 10 * i));
                ++done[i];
                workerOf[i] = worker;
            },
            [&](std::size_t i) {
                EXPECT_EQ(done[i].load(), 1) << "reported before it was done";
                reported.push_back(i);
                reporters.insert(std::this_thread::get_id());
            });
        ASSERT_EQ(reported.size(), kCount) << jobs;
        for (std::size_t i = 0; i < kCount; ++i) {
            EXPECT_EQ(reported[i], i) << jobs;
            EXPECT_EQ(done[i].load(), 1) << jobs;
            EXPECT_LT(workerOf[i], jobs);
        }
        EXPECT_EQ(reporters, std::set{caller});
    }
}

TEST(RunInOrder, AnItemsExceptionComesOutAtItsPlaceAfterTheItemsBeforeIt) {
    std::vector<std::size_t> reported;
    EXPECT_THROW(RunInOrder(
                     10, 4,
                     [](std::size_t i, std::size_t) {
                         if (i == 6) throw std::runtime_error("item 6");
                     },
                     [&](std::size_t i) { reported.push_back(i); }),
                 std::runtime_error);
    EXPECT_EQ(reported, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
}

TEST(RunInOrder, OneJobRunsEverythingOnTheCallingThread) {
    const auto caller = std::this_thread::get_id();
    std::set<std::thread::id> workers;
    RunInOrder(
        5, 1, [&](std::size_t, std::size_t) { workers.insert(std::this_thread::get_id()); },
        [](std::size_t) {});
    EXPECT_EQ(workers, std::set{caller});
}

TEST(UsableCpuCount, IsAtLeastOneAndAtMostTheMachinesThreads) {
    const std::size_t cpus = UsableCpuCount();
    EXPECT_GE(cpus, 1u);
    if (std::thread::hardware_concurrency() != 0) {
        EXPECT_LE(cpus, std::thread::hardware_concurrency());
    }
}

}  // namespace
