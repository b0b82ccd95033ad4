#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "ByteSource.h"

namespace QLSign {

// Reads a file that the caller has open and keeps open, by its descriptor: whatever has since
// been renamed over the path it was opened by, these are its bytes. Reads at its own position
// (pread), so the descriptor's file offset is neither used nor moved. POSIX only: each
// platform's own code includes it.
class DescriptorSource final : public ByteSource {
  public:
    explicit DescriptorSource(int descriptor) : descriptor_(descriptor) {}

    // The file's present length, or -1 when the descriptor cannot be examined.
    std::int64_t Length() const {
        struct stat status {};
        if (::fstat(descriptor_, &status) != 0) return -1;
        return status.st_size;
    }

    bool Read(std::uint8_t* buffer, std::size_t count, std::size_t& delivered) override {
        delivered = 0;
        while (delivered < count) {
            const ssize_t got = ::pread(descriptor_, buffer + delivered, count - delivered,
                                        static_cast<off_t>(position_));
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

  protected:
    bool DoSeek(std::int64_t position) override {
        position_ = position;
        return true;
    }

  private:
    int descriptor_;
    std::int64_t position_ = 0;
};

}  // namespace QLSign
