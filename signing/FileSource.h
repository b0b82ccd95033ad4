#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "ByteSource.h"
#include "ErrorCodes.h"
#include "NativeFileHandle.h"

namespace QLSign {

// A file opened read-only with no sharing restriction, so that a caller may hold its own lock
// on it while it is verified; or a file that the caller opened itself and lends for reading.
// The only platform-specific code of the verifier lives behind this class. A file it opened
// is closed by the destructor; a lent one stays open.
class FileSource final : public ByteSource {
  public:
    FileSource() = default;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    ~FileSource() override;

    // Gives kFileMissing when nothing exists at `path`, kCannotOpen when it cannot be opened
    // for reading or is not a regular file (a directory or a pipe would block or fail later).
    // On Linux the open neither waits for a FIFO's writer nor makes a terminal the caller's
    // controlling one (O_NONBLOCK | O_NOCTTY), and a symbolic link is followed; for a file
    // that must not be reached through another user's link, see SigningInput.h.
    ErrorCode Open(const wchar_t* path);
    ErrorCode Open(const std::filesystem::path& path);

    // Reads through `file`, which the caller opened for reading and keeps open for as long as
    // this object lives, so that what is read is exactly the file behind that handle and not
    // whatever its path names by now. Gives kCannotOpen when the handle is not that of a
    // readable regular file. On Linux reads are positional (pread) and leave the descriptor's
    // offset alone; on Windows they go through the handle and move its file position.
    ErrorCode Attach(NativeFileHandle file);

    // As Attach, for a handle that the caller hands over: this object closes it. One that fails
    // the check stays the caller's.
    ErrorCode Adopt(NativeFileHandle file);

    // On Linux a file of at most this many bytes (one digest chunk) is read whole by the first
    // read, in one system call, and every read is then served from that copy: a small file
    // is verified with one read instead of one per part of it, and every part comes from the
    // same moment of the file.
    static constexpr std::int64_t kReadWhole = 256 * 1024;

    // Length of the file, read once when it was opened or attached.
    std::int64_t Length() const { return length_; }

    // The open file being read, for a caller that must examine exactly that file (its owner,
    // mode, identity) rather than whatever its path names by now. Valid while this object lives.
    NativeFileHandle Handle() const { return file_; }

    bool Read(std::uint8_t* buffer, std::size_t count, std::size_t& delivered) override;

  protected:
    bool DoSeek(std::int64_t position) override;

  private:
    ErrorCode OpenNative(const std::filesystem::path::value_type* path);
    ErrorCode TakeLength();

    NativeFileHandle file_{};
    bool attached_ = false;
    bool owned_ = false;
    std::int64_t length_ = 0;
    // Where the next read starts, where reads are positional.
    std::int64_t position_ = 0;
    // The whole file, once read (Linux, files of at most kReadWhole bytes).
    std::unique_ptr<std::uint8_t[]> whole_;
    std::size_t wholeSize_ = 0;
};

}  // namespace QLSign
