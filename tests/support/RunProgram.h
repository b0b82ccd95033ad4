#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace TestSupport {

struct ProgramResult {
    int status;       // the exit status, or -1 when the program did not start or exit normally
    std::string out;  // what it wrote to stdout
    std::string err;  // what it wrote to stderr
};

// Runs `program` with `arguments`, no shell in between, with an empty stdin, and captures
// what it writes to stdout and stderr. Arguments are UTF-8.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments);

// The same with a pipe for stdin, fed `standardInput` and then closed. A program that stops
// reading early is no failure of the runner.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         std::string_view standardInput);

}  // namespace TestSupport
