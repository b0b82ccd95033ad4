#include "FileSource.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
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
    // Non-blocking so that opening a FIFO cannot hang the caller, and without taking a terminal
    // as the controlling one; either is refused just below. One call, since a verifier opens
    // many files: the open still reaches a device's driver, which SigningInput avoids.
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) {
        // Only a failed open asks whether anything is there, so that a file that opens costs
        // no call more.
        return access(path, F_OK) != 0 ? kFileMissing : kCannotOpen;
    }
    file_ = descriptor;
    attached_ = true;
    owned_ = true;
    return TakeLength();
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

namespace {

// Reads up to `count` bytes at `position`, fewer only at the end of the file.
bool ReadAt(int file, std::uint8_t* buffer, std::size_t count, std::int64_t position,
            std::size_t& delivered) {
    delivered = 0;
    while (delivered < count) {
        // At its own position: a lent descriptor's offset is neither used nor moved.
        const ssize_t got = pread(file, buffer + delivered, count - delivered,
                                  static_cast<off_t>(position) + static_cast<off_t>(delivered));
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        delivered += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

bool FileSource::Read(std::uint8_t* buffer, std::size_t count, std::size_t& delivered) {
    delivered = 0;
    if (!attached_) return false;
    if (!whole_ && length_ > 0 && length_ <= kReadWhole) {
        // Without the memory for the copy the file is read part by part, as a larger one is.
        auto whole = std::unique_ptr<std::uint8_t[]>(
            new (std::nothrow) std::uint8_t[static_cast<std::size_t>(length_)]);
        if (whole) {
            if (!ReadAt(file_, whole.get(), static_cast<std::size_t>(length_), 0, wholeSize_)) {
                return false;
            }
            whole_ = std::move(whole);
        }
    }
    if (whole_) {
        // The copy is the file: what lies past it reads as the end, as it did when it was read.
        if (position_ < static_cast<std::int64_t>(wholeSize_)) {
            delivered = std::min(count, wholeSize_ - static_cast<std::size_t>(position_));
            std::memcpy(buffer, whole_.get() + position_, delivered);
            position_ += static_cast<std::int64_t>(delivered);
        }
        return true;
    }
    if (!ReadAt(file_, buffer, count, position_, delivered)) return false;
    position_ += static_cast<std::int64_t>(delivered);
    return true;
}

}  // namespace QLSign
