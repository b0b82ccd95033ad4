// Arbitrary bytes as a whole file for the verifier, with the built-in key: whatever the file
// holds, the verifier answers with one of its codes, and reading the same bytes from a file on
// disk gives the same answer as reading them from memory.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ByteSource.h"
#include "ErrorCodes.h"
#include "PublicKey.h"
#include "Verifier.h"

namespace {

bool IsVerifierCode(QLSign::ErrorCode code) {
    switch (code) {
        case QLSign::kNoError:
        case QLSign::kOutOfResources:
        case QLSign::kMissingInput:
        case QLSign::kExecutableHeader:
        case QLSign::kNoBlock:
        case QLSign::kMalformed:
        case QLSign::kContentMismatch:
        case QLSign::kNoSignatureEntry:
        case QLSign::kReadFailed:
            return true;
        default:
            return false;
    }
}

const std::string& ScratchFile() {
    static const std::string path = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/signed-file-XXXXXX";
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            std::perror("mkstemp");
            std::abort();
        }
        ::close(fd);
        std::atexit([] { ::unlink(ScratchFile().c_str()); });
        return pattern;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    QLSign::MemorySource memory({data, size});
    const auto fromMemory =
        QLSign::VerifySource(memory, static_cast<std::int64_t>(size), QLSign::BuiltInPublicKeys());
    if (!IsVerifierCode(fromMemory)) {
        std::fprintf(stderr, "verifier answered %d, not one of its codes\n", int(fromMemory));
        std::abort();
    }

    {
        std::ofstream out(ScratchFile(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (!out) std::abort();
    }
    const auto fromFile =
        QLSign::VerifyFile(std::filesystem::path(ScratchFile()), QLSign::BuiltInPublicKeys());
    if (fromFile != fromMemory) {
        std::fprintf(stderr, "file gives %d, memory gives %d\n", int(fromFile), int(fromMemory));
        std::abort();
    }
    return 0;
}
