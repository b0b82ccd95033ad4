#include "FileSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

#include "Utf8.h"

namespace QLSign {

ErrorCode FileSource::Open(const wchar_t* path) {
    std::string narrow;
    try {
        narrow = Quellon::Text::WideToUtf8(path);
    } catch (const std::invalid_argument&) {
        // No file system name can be spelt with text that has no UTF-8 form.
        return kFileMissing;
    }
    return OpenNative(narrow.c_str());
}

ErrorCode FileSource::OpenNative(const char* path) {
    if (attached_) return kCannotOpen;
    if (access(path, F_OK) != 0) return kFileMissing;
    // Non-blocking so that opening a FIFO cannot hang the caller; it is refused just below.
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return kCannotOpen;
    file_ = descriptor;
    attached_ = true;
    owned_ = true;
    if (ErrorCode code = TakeLength()) return code;
    posix_fadvise(file_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return kNoError;
}

ErrorCode FileSource::TakeLength() {
    struct stat status;
    if (fstat(file_, &status) != 0 || !S_ISREG(status.st_mode)) return kCannotOpen;
    length_ = status.st_size;
    return kNoError;
}

FileSource::~FileSource() {
    if (owned_) close(file_);
}

bool FileSource::DoSeek(std::int64_t position) {
    if (!attached_) return false;
    position_ = position;
    return true;
}

bool FileSource::Read(std::uint8_t* buffer, std::size_t count, std::size_t& delivered) {
    delivered = 0;
    if (!attached_) return false;
    while (delivered < count) {
        // At its own position: a lent descriptor's offset is neither used nor moved.
        const ssize_t got =
            pread(file_, buffer + delivered, count - delivered, static_cast<off_t>(position_));
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        delivered += static_cast<std::size_t>(got);
        position_ += got;
    }
    return true;
}

}  // namespace QLSign
