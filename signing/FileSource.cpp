#include "FileSource.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>

#ifdef _WIN32
#include <io.h>
#include <share.h>
#else
#include <unistd.h>

#include "Utf8.h"
#endif

namespace QLSign {

#ifdef _WIN32

ErrorCode FileSource::Open(const wchar_t* path) {
    return OpenNative(path);
}

ErrorCode FileSource::OpenNative(const wchar_t* path) {
    if (_waccess(path, 0) != 0) return kFileMissing;
    if (_wsopen_s(&descriptor_, path, _O_RDONLY | _O_BINARY, _SH_DENYNO, 0) != 0) {
        descriptor_ = -1;
        return kCannotOpen;
    }
    struct _stat64 status;
    if (_fstat64(descriptor_, &status) != 0 || (status.st_mode & _S_IFMT) != _S_IFREG) {
        return kCannotOpen;
    }
    length_ = status.st_size;
    return kNoError;
}

FileSource::~FileSource() {
    if (descriptor_ >= 0) _close(descriptor_);
}

bool FileSource::DoSeek(std::int64_t position) {
    return _lseeki64(descriptor_, position, SEEK_SET) == position;
}

bool FileSource::Read(std::uint8_t* buffer, std::size_t count, std::size_t& delivered) {
    delivered = 0;
    while (delivered < count) {
        const unsigned int ask =
            static_cast<unsigned int>(std::min<std::size_t>(count - delivered, 1u << 30));
        const int got = _read(descriptor_, buffer + delivered, ask);
        if (got < 0) return false;
        if (got == 0) break;
        delivered += static_cast<std::size_t>(got);
    }
    return true;
}

#else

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
    if (access(path, F_OK) != 0) return kFileMissing;
    // Non-blocking so that opening a FIFO cannot hang the caller; it is refused just below.
    descriptor_ = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor_ < 0) return kCannotOpen;
    struct stat status;
    if (fstat(descriptor_, &status) != 0 || !S_ISREG(status.st_mode)) return kCannotOpen;
    length_ = status.st_size;
    posix_fadvise(descriptor_, 0, 0, POSIX_FADV_SEQUENTIAL);
    return kNoError;
}

FileSource::~FileSource() {
    if (descriptor_ >= 0) close(descriptor_);
}

bool FileSource::DoSeek(std::int64_t position) {
    return lseek(descriptor_, static_cast<off_t>(position), SEEK_SET) == position;
}

bool FileSource::Read(std::uint8_t* buffer, std::size_t count, std::size_t& delivered) {
    delivered = 0;
    while (delivered < count) {
        const ssize_t got = read(descriptor_, buffer + delivered, count - delivered);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        delivered += static_cast<std::size_t>(got);
    }
    return true;
}

#endif

ErrorCode FileSource::Open(const std::filesystem::path& path) {
    return OpenNative(path.c_str());
}

}  // namespace QLSign
