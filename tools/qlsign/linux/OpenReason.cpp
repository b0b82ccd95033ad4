#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "FileReport.h"

// Asked after a stat found a regular file, which by now may be a FIFO or a device that someone
// put in its place: opened so that neither can hold the caller or become its terminal.
std::string OpenReason(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::strerror(errno);
    ::close(fd);
    return {};
}
