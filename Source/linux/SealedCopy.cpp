#include "SealedCopy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "ByteSource.h"

namespace Quellon::Platform {
namespace {

// Older C library headers lack the kernel's flag; older kernels refuse it as unknown.
#ifndef MFD_NOEXEC_SEAL
#define MFD_NOEXEC_SEAL 0x0008U
#endif

// The kernel's limit on a memory file's name, less the "memfd:" it puts in front.
constexpr std::size_t kMaxName = 249;

constexpr std::size_t kChunk = 256 * 1024;

// A library is mapped, never executed as a program, so the copy can be sealed against exec:
// that is also the one kind that a kernel restricting executable memory files
// (vm.memfd_noexec) still hands out.
int CreateMemoryFile(const std::string& name) {
    const std::string label = name.substr(0, kMaxName);
    const int sealed =
        ::memfd_create(label.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING | MFD_NOEXEC_SEAL);
    if (sealed >= 0 || errno != EINVAL) return sealed;
    return ::memfd_create(label.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
}

bool WriteAll(int file, const std::uint8_t* bytes, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(file, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool CopyContents(int from, int to, std::vector<std::uint8_t>& buffer) {
    const std::uint64_t limit = static_cast<std::uint64_t>(QLSign::kMaxFilePosition) + 1;
    std::uint64_t copied = 0;
    while (copied < limit) {
        const std::size_t ask =
            static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - copied));
        const ssize_t got = ::pread(from, buffer.data(), ask, static_cast<off_t>(copied));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        if (!WriteAll(to, buffer.data(), static_cast<std::size_t>(got))) return false;
        copied += static_cast<std::uint64_t>(got);
    }
    return true;
}

}  // namespace

int SealedCopy(int file, const std::string& name) {
    // Allocated first: nothing that can throw runs while the new descriptor is open.
    std::vector<std::uint8_t> buffer(kChunk);
    const int copy = CreateMemoryFile(name);
    if (copy < 0) return -1;
    if (!CopyContents(file, copy, buffer) ||
        ::fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        const int failure = errno;
        ::close(copy);
        errno = failure;
        return -1;
    }
    return copy;
}

}  // namespace Quellon::Platform
