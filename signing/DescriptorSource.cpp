/*
 * Builds full-length reads out of system calls that may return fewer bytes than asked, so a short
 * result means the end of the file.
 */
#include "DescriptorSource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace QLSign {

std::int64_t DescriptorSource::Length() const {
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0) return -1;
    return status.st_size;
}

bool DescriptorSource::Read(std::uint8_t* buffer, std::size_t count, std::size_t& delivered) {
    delivered = 0;
    while (delivered < count) {
        const ssize_t got = ::pread(descriptor_, buffer + delivered, count - delivered,
                                    static_cast<off_t>(position_));
        if (got < 0) {
            // A signal arrived before any byte was delivered, so the same read is simply repeated.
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
