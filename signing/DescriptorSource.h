#pragma once

#include <cstdint>

#include "ByteSource.h"

namespace QLSign {

// Reads a file that the caller has open and keeps open, by its descriptor: whatever has since
// been renamed over the path it was opened by, these are its bytes. Reads at its own position
// (pread), so the descriptor's file offset is neither used nor moved.
class DescriptorSource final : public ByteSource {
  public:
    explicit DescriptorSource(int descriptor) : descriptor_(descriptor) {}

    // The file's present length, or -1 when the descriptor cannot be examined.
    std::int64_t Length() const;

    bool Read(std::uint8_t* buffer, std::size_t count, std::size_t& delivered) override;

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
