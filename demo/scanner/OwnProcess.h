#pragma once

#include <filesystem>
#include <system_error>

// The running program's own file; `error` is set when the system cannot tell.
std::filesystem::path OwnProgramFile(std::error_code& error);

// The running process's id.
unsigned long OwnProcessId();
