/*
 * Asks the kernel: the /proc/self/exe link gives the program's path, getpid the id.
 */
#include "OwnProcess.h"

#include <unistd.h>

std::filesystem::path OwnProgramFile(std::error_code& error) {
    return std::filesystem::read_symlink("/proc/self/exe", error);
}

unsigned long OwnProcessId() {
    return static_cast<unsigned long>(::getpid());
}
