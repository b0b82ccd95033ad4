#pragma once

#include <iostream>
#include <string>

#include "RunProgram.h"

namespace TestSupport {

struct CommandResult {
    int status;       // the exit status, or -1 when the command did not exit normally
    std::string out;  // what it wrote to stdout
};

// Runs `shellCommand` through /bin/sh with the one process runner and gives its stdout; fold
// stderr in with "2>&1", else it is shown with the test's own output.
inline CommandResult RunCommand(const std::string& shellCommand) {
    const ProgramResult run = RunProgram("/bin/sh", {"-c", shellCommand});
    if (!run.err.empty()) std::cerr << run.err;
    return {run.status, run.out};
}

}  // namespace TestSupport
