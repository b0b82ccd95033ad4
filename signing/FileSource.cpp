#include "FileSource.h"

namespace QLSign {

ErrorCode FileSource::Open(const std::filesystem::path& path) {
    return OpenNative(path.c_str());
}

ErrorCode FileSource::Attach(NativeFileHandle file) {
    if (attached_) return kCannotOpen;
    file_ = file;
    attached_ = true;
    // A handle that failed the check is not read through, and stays the caller's.
    if (ErrorCode code = TakeLength()) {
        attached_ = false;
        return code;
    }
    return kNoError;
}

ErrorCode FileSource::Adopt(NativeFileHandle file) {
    if (ErrorCode code = Attach(file)) return code;
    owned_ = true;
    return kNoError;
}

}  // namespace QLSign
