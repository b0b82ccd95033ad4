#pragma once

#include <string>

namespace Quellon::Linux {

// What the kernel would run an ELF program with, read from its program headers through the open
// descriptor `file`: `interpreter` is the PT_INTERP path (the text up to its NUL, exactly as the
// kernel opens it by name at exec time), empty for a program that needs none (static, or
// static-pie). When the file is not an ELF executable, or its headers are inconsistent or run
// past the end of the file, `fault` says why and nothing else holds; nothing is ever read past
// the end of the file or of a header. ELF32 and ELF64 in either byte order are read.
struct ProgramInterpreter {
    std::string interpreter;
    std::string fault;
};

ProgramInterpreter ReadProgramInterpreter(int file);

}  // namespace Quellon::Linux
