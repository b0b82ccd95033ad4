#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace TestSupport {

struct CommandResult {
    int status;       // the exit status, or -1 when the command did not exit normally
    std::string out;  // what it wrote to stdout
};

// Runs `shellCommand` through the shell and captures its stdout; fold stderr in with "2>&1".
inline CommandResult RunCommand(const std::string& shellCommand) {
    CommandResult result{-1, {}};
    FILE* pipe = ::popen(shellCommand.c_str(), "r");
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
        result.out.append(buffer.data(), n);
    }
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace TestSupport
