#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>

namespace QLSign {

// Signed files are addressed with 32-bit signed positions on the product's platform; a
// position beyond that cannot be reached there, so it is refused here too and every platform
// gives the same answer for the same file.
inline constexpr std::int64_t kMaxFilePosition = std::numeric_limits<std::int32_t>::max();

// Random-access reading of a file (or of an image of one). The reader and the verifier do all
// their offset arithmetic in 64 bits and hand the result to SeekTo, which refuses anything
// outside the addressable range instead of letting it wrap.
class ByteSource {
  public:
    virtual ~ByteSource() = default;

    // Moves the read position. Positions past the end are allowed, as with a file: the next
    // read then delivers nothing.
    bool SeekTo(std::int64_t position) {
        if (position < 0 || position > kMaxFilePosition) return false;
        return DoSeek(position);
    }

    // Reads up to `count` bytes; `delivered` is below `count` only at the end of the data.
    // False when the read itself failed.
    virtual bool Read(std::uint8_t* buffer, std::size_t count, std::size_t& delivered) = 0;

    // Reads exactly `count` bytes or fails.
    bool ReadExactly(std::uint8_t* buffer, std::size_t count) {
        std::size_t delivered = 0;
        return Read(buffer, count, delivered) && delivered == count;
    }

  protected:
    virtual bool DoSeek(std::int64_t position) = 0;
};

// A file image in memory; the caller keeps the bytes alive.
class MemorySource final : public ByteSource {
  public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    bool Read(std::uint8_t* buffer, std::size_t count, std::size_t& delivered) override {
        const std::size_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
        delivered = std::min(count, available);
        if (delivered != 0) std::memcpy(buffer, bytes_.data() + position_, delivered);
        position_ += delivered;
        return true;
    }

    std::uint64_t Length() const { return bytes_.size(); }

  protected:
    bool DoSeek(std::int64_t position) override {
        position_ = static_cast<std::size_t>(position);
        return true;
    }

  private:
    std::span<const std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

}  // namespace QLSign
