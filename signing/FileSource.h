#pragma once

#include <cstdint>
#include <filesystem>

#include "ByteSource.h"
#include "ErrorCodes.h"

namespace QLSign {

// A file opened read-only with no sharing restriction, so that a caller may hold its own lock
// on it while it is verified. The only platform-specific code of the verifier lives behind
// this class. Closed by the destructor.
class FileSource final : public ByteSource {
  public:
    FileSource() = default;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    ~FileSource() override;

    // Gives kFileMissing when nothing exists at `path`, kCannotOpen when it cannot be opened
    // for reading or is not a regular file (a directory or a pipe would block or fail later).
    ErrorCode Open(const wchar_t* path);
    ErrorCode Open(const std::filesystem::path& path);

    // Length of the opened file, read once when it was opened.
    std::int64_t Length() const { return length_; }

    bool Read(std::uint8_t* buffer, std::size_t count, std::size_t& delivered) override;

  protected:
    bool DoSeek(std::int64_t position) override;

  private:
    ErrorCode OpenNative(const std::filesystem::path::value_type* path);

    int descriptor_ = -1;
    std::int64_t length_ = 0;
};

}  // namespace QLSign
