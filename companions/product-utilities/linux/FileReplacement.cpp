/*
 * Replaces a file's whole content so that whoever opens the path finds either the old document or
 * the new one, not a mixture. The text goes to a temporary file in the same directory, which is
 * flushed and closed before it is renamed over the path; the directory is flushed last, so that
 * the rename itself can outlast a crash.
 */
#include "FileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace Quellon::Utilities::ProfileStore {
namespace {

[[noreturn]] void FailSystem(const std::string& path, const char* what) {
    throw std::runtime_error(path + ": " + what + ": " + std::strerror(errno));
}

void WriteAll(int fd, const std::string& path, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) FailSystem(path, "cannot be written");
        // write may accept only part of the text, so the next turn goes on from the first byte not
        // yet taken.
        written += static_cast<std::size_t>(n);
    }
}

// Opens a file of our own beside `path`: O_EXCL refuses whatever already stands under the
// name, a planted link included.
int CreateTemporary(const std::string& path, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The process id separates processes and the counter separates calls within one, so a
        // clash is normally a leftover file, and the next number is tried.
        temporary = path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) FailSystem(temporary, "cannot be created");
    }
    throw std::runtime_error(path + ": no free name for its replacement file");
}

}  // namespace

void ReplaceFileAtomically(const std::string& path, const std::string& document) {
    std::string temporary;
    const int fd = CreateTemporary(path, temporary);
    try {
        struct stat existing {};
        // The umask has already narrowed the mode given to open, so an existing file's mode is set
        // explicitly. Without an existing file stat fails and the narrowed mode stays.
        if (::stat(path.c_str(), &existing) == 0 && ::fchmod(fd, existing.st_mode & 07777) != 0) {
            FailSystem(temporary, "cannot take the store's permissions");
        }
        WriteAll(fd, temporary, document);
        if (::fsync(fd) != 0) FailSystem(temporary, "cannot be flushed to disk");
        if (::close(fd) != 0) {
            FailSystem(temporary, "cannot be closed");
        }
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // unlink may overwrite errno, which FailSystem reads for its message.
        const int error = errno;
        ::unlink(temporary.c_str());
        errno = error;
        FailSystem(path, "cannot be replaced");
    }
    const auto slash = path.find_last_of('/');
    // The slash is kept so that "/store" gives "/" and not an empty name.
    const std::string directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    // The new document is already in place here, so a directory that cannot be opened or flushed
    // is not reported as a failure.
    if (const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace Quellon::Utilities::ProfileStore
