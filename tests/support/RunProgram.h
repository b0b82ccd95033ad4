#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TestSupport {

struct ProgramResult {
    int status;       // the exit status, or -1 when the program did not start or exit normally
    std::string out;  // what it wrote to stdout
    std::string err;  // what it wrote to stderr
};

// Runs `program` with `arguments`, no shell in between, and captures what it writes to stdout
// and stderr. Its stdin is the null device, or with `standardInput` a pipe fed those bytes and
// then closed (a program that stops reading early is no failure of the runner). Arguments are
// UTF-8.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         std::optional<std::string_view> standardInput = std::nullopt);

}  // namespace TestSupport
