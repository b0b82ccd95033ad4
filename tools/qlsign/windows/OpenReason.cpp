#include <cerrno>
#include <fstream>
#include <system_error>

#include "FileReport.h"

std::string OpenReason(const std::filesystem::path& file) {
    // The stream opens the file the way the C library does, which leaves errno set.
    errno = 0;
    if (std::ifstream(file, std::ios::binary)) return {};
    const int reason = errno;
    return reason != 0 ? std::generic_category().message(reason) : "cannot be opened for reading";
}
