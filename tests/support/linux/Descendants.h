#pragma once

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace TestSupport {

// For one scope, this process is the reaper of every process that its children leave behind
// (PR_SET_CHILD_SUBREAPER): a program started detached (forked twice) becomes its child once
// the middle process has exited. WaitForAll then returns only when every process started in
// the scope has ended, so that a test can check what such a process would have left behind
// without guessing how long it might take.
class Descendants {
  public:
    Descendants() { EXPECT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0), 0); }
    ~Descendants() {
        WaitForAll();
        ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
    }
    Descendants(const Descendants&) = delete;
    Descendants& operator=(const Descendants&) = delete;

    // Reaps children until there are none; how many ended. The bound only keeps a hung program
    // from hanging the test, which then fails.
    int WaitForAll() {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int ended = 0;
        for (;;) {
            const pid_t child = ::waitpid(-1, nullptr, WNOHANG);
            if (child > 0) {
                ++ended;
            } else if (child < 0 && errno == ECHILD) {
                return ended;
            } else if (std::chrono::steady_clock::now() > giveUp) {
                ADD_FAILURE() << "a started program still runs after 20 s";
                return ended;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
    }
};

}  // namespace TestSupport
