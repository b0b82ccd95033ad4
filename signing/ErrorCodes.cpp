/*
 * Turns error codes into fixed texts. A step's own cause takes precedence, and the general text
 * for its code stands in when it gave none.
 */
#include "ErrorCodes.h"

namespace QLSign {

const char* ReasonText(ErrorCode code) {
    switch (code) {
        case kNoError:
            return "verified";
        case kFileMissing:
            return "the file does not exist";
        case kCannotOpen:
            return "the file cannot be opened for reading";
        case kOutOfResources:
            return "out of memory, or the signature data cannot be reached";
        case kMissingInput:
            return "no path, an empty entry table, or the file cannot be rewound";
        case kExecutableHeader:
            return "the executable header cannot be read";
        case kNoBlock:
            return "the file carries no signature block";
        case kMalformed:
            return "the signature block or the signature is malformed";
        case kContentMismatch:
            return "the file does not match its signature";
        case kNoSignatureEntry:
            return "the signature block has no signature entry";
        case kReadFailed:
            return "the file is empty or cannot be read";
    }
    // The switch has no default label, so compilers can warn about an enumerator left out; values
    // outside the enumeration end up here.
    return "unknown error code";
}

const char* Status::Cause() const {
    if (cause_ != nullptr) return cause_;
    // Success is singled out because ReasonText would otherwise supply "verified" as the cause of
    // a failure.
    return code_ == kNoError ? "" : ReasonText(code_);
}

}  // namespace QLSign
