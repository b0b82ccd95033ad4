#pragma once

#include <cstdint>

#include "ByteSource.h"

namespace QLSign {

// Reads a file that the caller has open and keeps open, through its handle: whatever the path
// it was opened by names now, these are its bytes. Reads at its own position, so the handle's
// file pointer is neither relied on nor left where a caller expects it.
class HandleSource final : public ByteSource {
  public:
    // `file` is a Windows file handle opened with read access; the caller keeps it open.
    explicit HandleSource(void* file) : file_(file) {}

    // The file's present length, or -1 when the handle cannot tell it.
    std::int64_t Length() const;

    bool Read(std::uint8_t* buffer, std::size_t count, std::size_t& delivered) override;

  protected:
    bool DoSeek(std::int64_t position) override {
        position_ = position;
        return true;
    }

  private:
    void* file_;
    std::int64_t position_ = 0;
};

}  // namespace QLSign
