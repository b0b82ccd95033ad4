#pragma once

#include <cstdint>
#include <string>

namespace Quellon::Platform {

// What MakeVerifiedCopy made of a library file.
struct VerifiedCopy {
    int copy;           // the sealed copy's descriptor (close-on-exec), or -1
    int error;          // with copy -1: the system error that kept the copy from being made
    std::int32_t code;  // with copy -1 and error 0: the QLSign error code of the refused file
};

// A sealed memory file with the bytes that `file` holds now, verified while they are copied:
// each byte is read once, digested and written into the copy, which is then sealed (no write,
// shrink or growth possible any more) and must verify as it is. So what verified is what will
// be loaded from it. A file whose signature block, signature or signed length is wrong is
// refused before any memory file is made. `name` labels the copy in the process's maps (the
// kernel keeps 249 bytes of it).
VerifiedCopy MakeVerifiedCopy(int file, const std::string& name);

}  // namespace Quellon::Platform
