/*
 * Copies standard input, or contents handed in, to an unnamed temporary file and gives it a path
 * under /proc/self/fd. Both constructors make the spool, keep its descriptor in handle_, fill it
 * and set path_ last. The path leads to the file only while that descriptor is open, so it must
 * not be used after the destructor.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "FileList.h"

namespace {

// An O_TMPFILE in the temporary directory: it has no name, and goes when it is closed.
int MakeSpool() {
    const char* directory = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    const int fd = ::open(directory != nullptr && *directory != '\0' ? directory : "/tmp",
                          O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error(std::string("-: cannot make a temporary file: ") +
                                 std::strerror(errno));
    }
    return fd;
}

void WriteAll(int fd, const char* data, std::size_t size) {
    // One write may take only a part: if 40000 of 65536 bytes go, the next pass writes 25536 from
    // offset 40000.
    for (std::size_t done = 0; done < size;) {
        const ssize_t written = ::write(fd, data + done, size - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            throw std::runtime_error(std::string("-: cannot spool standard input: ") +
                                     std::strerror(errno));
        }
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace

StandardInputSpool::StandardInputSpool() {
    const int fd = MakeSpool();
    handle_ = fd;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw std::runtime_error(std::string("-: ") + std::strerror(errno));
        if (got == 0) break;
        WriteAll(fd, buffer, static_cast<std::size_t>(got));
    }
    // Opening this path starts at byte 0, although fd itself now stands at the end.
    path_ = "/proc/self/fd/" + std::to_string(fd);
}

// A file signed from it gets the mode of a new file (0666 less the umask), not the spool's 0600.
StandardInputSpool::StandardInputSpool(std::string_view contents) {
    const int fd = MakeSpool();
    handle_ = fd;
    WriteAll(fd, contents.data(), contents.size());
    // umask tells the old mask only by setting a new one, so it is put back at once; 022 gives
    // 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    path_ = "/proc/self/fd/" + std::to_string(fd);
}

StandardInputSpool::~StandardInputSpool() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}
