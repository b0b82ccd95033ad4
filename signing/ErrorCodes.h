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

}  // namespace QLSign
