#include "QLSignVerifyHeldFile.h"

#include "FileSource.h"
#include "QLSignVerify.h"

// The one verification of a file that a caller holds, for both loaders and both starts of the
// scanner. Through QLSignVerifySource, in a file of its own, so that a test may link a verifier
// of its own beside it.
std::int16_t QLSignVerifyHeldFile(QLSign::NativeFileHandle file, std::int32_t* errorCode) {
    QLSign::FileSource contents;
    if (const QLSign::ErrorCode code = contents.Attach(file)) {
        if (errorCode != nullptr) *errorCode = code;
        return 0;
    }
    return QLSignVerifySource(contents, contents.Length(), errorCode);
}
