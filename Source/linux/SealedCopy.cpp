#include "SealedCopy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "FileSource.h"
#include "QLSignVerify.h"

namespace Quellon::Platform {
namespace {

// Older C library headers lack the kernel's flag; older kernels refuse it as unknown.
#ifndef MFD_NOEXEC_SEAL
#define MFD_NOEXEC_SEAL 0x0008U
#endif

// The kernel's limit on a memory file's name, less the "memfd:" it puts in front.
constexpr std::size_t kMaxName = 249;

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

// The memory file that the verifier copies into, made at its first byte: a file refused before
// its content is read costs none.
class MemoryCopy final : public QLSign::SealingCopy {
  public:
    explicit MemoryCopy(const std::string& name) : name_(name) {}
    ~MemoryCopy() override {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    MemoryCopy(const MemoryCopy&) = delete;
    MemoryCopy& operator=(const MemoryCopy&) = delete;

    bool Write(const std::uint8_t* bytes, std::size_t size) override {
        if (!Created()) return false;
        while (size > 0) {
            const ssize_t written = ::write(descriptor_, bytes, size);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                error_ = written == 0 ? EIO : errno;
                return false;
            }
            bytes += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }

    QLSign::ByteSource* Seal() override {
        if (!Created()) return nullptr;
        if (::fcntl(descriptor_, F_ADD_SEALS,
                    F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
            error_ = errno;
            return nullptr;
        }
        if (sealed_.Attach(descriptor_) != QLSign::kNoError) {
            error_ = EIO;
            return nullptr;
        }
        return &sealed_;
    }

    int Error() const { return error_; }
    int Release() {
        const int descriptor = descriptor_;
        descriptor_ = -1;
        return descriptor;
    }

  private:
    bool Created() {
        if (descriptor_ < 0 && error_ == 0) {
            descriptor_ = CreateMemoryFile(name_);
            if (descriptor_ < 0) error_ = errno;
        }
        return descriptor_ >= 0;
    }

    std::string name_;
    int descriptor_ = -1;
    int error_ = 0;
    QLSign::FileSource sealed_;  // reads the copy once it is sealed; declared last, gone first
};

}  // namespace

VerifiedCopy MakeVerifiedCopy(int file, const std::string& name) {
    QLSign::FileSource contents;
    if (const QLSign::ErrorCode code = contents.Attach(file)) return {-1, 0, code};
    MemoryCopy copy(name);
    std::int32_t code = 0;
    const std::int16_t verified =
        QLSignVerifyWhileCopying(contents, contents.Length(), copy, &code);
    if (copy.Error() != 0) return {-1, copy.Error(), 0};
    if (verified != 1) return {-1, 0, code};
    return {copy.Release(), 0, 0};
}

}  // namespace Quellon::Platform
