#pragma once

#include <cstdint>

namespace QLSign {

// The reasons a verification fails, as reported through QLSignVerifyFile's out-parameter.
// The values are part of the loader's error messages, so they never change; 0 is not a
// failure and is used internally for "no error".
enum ErrorCode : std::int32_t {
    kNoError = 0,
    kFileMissing = 1,
    kCannotOpen = 2,
    // Memory exhausted, or the seek to the signature data failed.
    kOutOfResources = 3,
    // No path, an empty entry table, or the rewind before hashing failed.
    kMissingInput = 4,
    kExecutableHeader = 5,
    // No end marker, an unknown form letter, or no start marker where the block should begin.
    kNoBlock = 7,
    kMalformed = 8,
    kContentMismatch = 9,
    kNoSignatureEntry = 10,
    // The file is empty, or a read or seek failed or came back short.
    kReadFailed = 13,
};

// What one code means, in words a person can act on ("the file does not match its
// signature"); for a value that is not a code, "unknown error code".
const char* ReasonText(ErrorCode code);

// The outcome of one step of reading or verifying a file: the code and, on failure, the
// specific cause (a fixed text such as "the certificate table does not adjoin the block").
// Several causes share one code, and a person fixing a file needs to know which one it was.
// It converts to its code, so a caller that needs only the code can ignore the cause.
class Status {
  public:
    constexpr Status() = default;
    constexpr Status(ErrorCode code) : code_(code) {}  // NOLINT: a bare code is a status
    constexpr Status(ErrorCode code, const char* cause) : code_(code), cause_(cause) {}

    constexpr operator ErrorCode() const { return code_; }
    constexpr ErrorCode Code() const { return code_; }
    // The specific cause; the code's ReasonText when the step gave none, "" on success.
    const char* Cause() const;

  private:
    ErrorCode code_ = kNoError;
    const char* cause_ = nullptr;
};

}  // namespace QLSign
