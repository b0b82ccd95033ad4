#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "FileList.h"

// An O_TMPFILE in the temporary directory: it has no name, and goes when it is closed.
StandardInputSpool::StandardInputSpool() {
    const char* directory = std::getenv("TMPDIR");
    const int fd = ::open(directory != nullptr && *directory != '\0' ? directory : "/tmp",
                          O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error(std::string("-: cannot make a temporary file: ") +
                                 std::strerror(errno));
    }
    handle_ = fd;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::runtime_error(std::string("-: ") + std::strerror(errno));
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t written =
                ::write(fd, buffer + done, static_cast<std::size_t>(got - done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                throw std::runtime_error(std::string("-: cannot spool standard input: ") +
                                         std::strerror(errno));
            }
            done += written;
        }
    }
    path_ = "/proc/self/fd/" + std::to_string(fd);
}

StandardInputSpool::~StandardInputSpool() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}
