// The Windows test programs' wait at exit (tests/support/windows/StartedThreadsAtExit.cpp): a
// program does not end while one of its threads is still starting, which Wine can crash on.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "RunProgram.h"

namespace {

TEST(StartedThreadsAtExit, AThreadResumedDuringExitStartsBeforeTheProcessEnds) {
    const auto result = TestSupport::RunProgram(LATE_THREAD_PATH, {});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, testing::HasSubstr("late thread started"));
}

}  // namespace
