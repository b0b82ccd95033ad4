#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FailureText.h"
#include "LoadLog.h"
#include "MappedModule.h"
#include "Platform.h"
#include "QLSignVerifyHeldFile.h"
#include "SealedCopy.h"
#include "TrustedPlace.h"
#include "Utf8.h"
#include "WritersFromBefore.h"

// A lock on a file does not keep its bytes here: locks are advisory, and the pages of a loaded
// library show what is written to its file later. So the lock step copies the library once
// into a sealed memory file, and that copy is what is verified and loaded. Only a library that
// the process already has mapped from its file (the host linked it) is verified and reused in
// place; no second copy of it is loaded. Either way the file's place must be one that nobody
// but root or this user can change, so that no one else can plant an older signed file there or
// rewrite the one in use.
namespace Quellon::Platform {
namespace {

// A sealed copy of a library file, shared by every open of that file (by device and inode)
// while any of them is open or a module loaded from it is held: two threads that load the same
// library at once verify and load the one copy, and so get the same module.
struct SealedFile {
    dev_t device;
    ino_t inode;
    int copy;
    dev_t copyDevice;
    ino_t copyInode;
    std::size_t users;
};

// What this layer loaded: Linux reports a module loaded through /proc/self/fd/N under that
// name, so the path the caller meant is kept here. A module loaded under several names of the
// same file has one entry, reported under the first name. Built before any other object of the
// module and destroyed after all of them, since the module's teardown still asks it.
struct LoadedModule {
    ModuleHandle module;
    std::vector<std::wstring> paths;
    std::size_t references;
    // The copy it was loaded from, by the copy's inode; 0 for a module mapped from its file.
    ino_t copyInode;
};
std::mutex registryMutex;
[[gnu::init_priority(101)]] std::vector<LoadedModule> registry;
[[gnu::init_priority(101)]] std::vector<SealedFile> sealedFiles;

thread_local FailureText<char, 1024> lastLoadFailure;

// What this thread's last OpenLocked found when the file did not verify as it was copied; the
// check that follows on the same thread reports it.
struct RefusedCopy {
    bool valid;
    dev_t device;
    ino_t inode;
    std::int32_t code;
};
thread_local RefusedCopy refusedCopy{};

// The largest companion library that is copied and verified.
constexpr std::int64_t kMaxCompanionSize = 256 * 1024 * 1024;

// The level of the host's log at which a load that went ahead unchecked is reported.
constexpr int kNoticeLevel = 2;
thread_local FailureText<wchar_t, 2048> lastOpenFailure;

bool ToNarrowPath(const std::wstring& path, std::string& narrow) {
    // The C library would stop at an embedded NUL and open another file than the one named.
    if (path.find(L'\0') != std::wstring::npos) return false;
    try {
        narrow = Quellon::Text::WideToUtf8(path);
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

// glibc hands back an already loaded module whose name, or any name it was since opened by,
// equals the requested one, before it looks at the file; and a descriptor's number is reused
// once it is closed. So the plain /proc/self/fd/N could name a library loaded earlier through
// the same number. This spelling also carries the file's device and inode, written as "/." for
// a one bit and "/" for a zero bit (the kernel resolves both to the same directory), so that a
// name glibc remembers always belongs to this very file.
bool NameOfOpenFile(FileHandle file, std::string& name) {
    struct stat status {};
    if (::fstat(file, &status) != 0) return false;
    name = "/proc/self";
    for (const std::uint64_t value :
         {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)}) {
        for (int bit = 63; bit >= 0; --bit) name += ((value >> bit) & 1) != 0 ? "/." : "/";
    }
    name += "/fd/" + std::to_string(file);
    return true;
}

std::vector<SealedFile>::iterator FindCopy(const struct stat& copy) {
    return std::find_if(sealedFiles.begin(), sealedFiles.end(), [&](const SealedFile& f) {
        return f.copyDevice == copy.st_dev && f.copyInode == copy.st_ino;
    });
}

void DropCopyUser(std::vector<SealedFile>::iterator sealed) {
    if (--sealed->users != 0) return;
    ::close(sealed->copy);
    sealedFiles.erase(sealed);
}

int Fail(int error, const std::wstring& reason = {}) {
    lastOpenFailure.Set(reason);
    errno = error;
    return kNoFile;
}

// A descriptor that is closed on every way out, an exception included, unless handed on.
class OwnedDescriptor {
  public:
    explicit OwnedDescriptor(int descriptor) : descriptor_(descriptor) {}
    ~OwnedDescriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    OwnedDescriptor(const OwnedDescriptor&) = delete;
    OwnedDescriptor& operator=(const OwnedDescriptor&) = delete;
    int Get() const { return descriptor_; }
    int Release() { return std::exchange(descriptor_, -1); }

  private:
    int descriptor_;
};

// For messages: a name that is not UTF-8 keeps each of its bytes visible.
std::wstring Wide(const std::string& text) {
    return Quellon::Text::Utf8ToWideLenient(text);
}

}  // namespace

std::uint32_t LastError() {
    return static_cast<std::uint32_t>(errno);
}

void SetLastError(std::uint32_t error) {
    errno = static_cast<int>(error);
}

namespace {

// OpenLocked under the registry's lock; `notice` receives what the host should be told about a
// library that is handed on all the same.
FileHandle OpenLockedNoting(const std::wstring& path, std::wstring& notice) {
    std::string narrow;
    if (!ToNarrowPath(path, narrow)) return Fail(EINVAL);
    // Non-blocking, so that a FIFO planted at the path cannot hang the open.
    OwnedDescriptor file(::open(narrow.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.Get() < 0) return Fail(errno);
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) return Fail(errno);
    if (!S_ISREG(status.st_mode)) return Fail(S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
    if (const auto fault = Quellon::Linux::UntrustedPlace(narrow, file.Get())) {
        return Fail(EACCES, Wide(*fault));
    }
    // Far above any real library, and refused at once: a file that cannot pass is never copied.
    if (status.st_size > kMaxCompanionSize) {
        return Fail(EFBIG, L"it is " + std::to_wstring(status.st_size) + L" bytes, more than the " +
                               std::to_wstring(kMaxCompanionSize) +
                               L" bytes (256 MiB) that a companion library may have");
    }

    std::lock_guard lock(registryMutex);
    const auto shared = std::find_if(
        sealedFiles.begin(), sealedFiles.end(),
        [&](const SealedFile& f) { return f.device == status.st_dev && f.inode == status.st_ino; });
    if (shared != sealedFiles.end()) {
        const int copy = ::fcntl(shared->copy, F_DUPFD_CLOEXEC, 0);
        if (copy < 0) return Fail(errno);
        ++shared->users;
        return copy;
    }
    if (void* mapped = FindMappedModule(file.Get())) {
        // Verified and reused where it is; the reference is taken again by the load.
        ::dlclose(mapped);
        const WriterCheck writers = CheckWritersFromBefore(file.Get());
        if (writers.result == WriterCheck::kWriter) {
            return Fail(ETXTBSY,
                        L"another process holds it open for writing, and the pages of "
                        L"the module mapped from it show what it writes");
        }
        if (writers.result == WriterCheck::kCannotTell) {
            notice = path + L" could not be checked for writers held open from before: " +
                     Wide(writers.reason);
        }
        return file.Release();
    }
    sealedFiles.reserve(sealedFiles.size() + 1);
    // Named after the file it was made from, which the process's maps then show.
    char identity[64];
    std::snprintf(identity, sizeof identity, "@%llx:%llu",
                  static_cast<unsigned long long>(status.st_dev),
                  static_cast<unsigned long long>(status.st_ino));
    const std::string label = narrow.substr(narrow.find_last_of('/') + 1) + identity;
    const VerifiedCopy made = MakeVerifiedCopy(file.Get(), label);
    if (made.copy < 0 && made.error != 0) {
        return Fail(made.error,
                    L"no sealed copy of it could be made: " + Wide(std::strerror(made.error)));
    }
    if (made.copy < 0) {
        // Refused by its signature: handed on as it is, so that the check reports why. Only a
        // sealed copy or a module the host maps is ever loaded, so it cannot be loaded either.
        refusedCopy = {true, status.st_dev, status.st_ino, made.code};
        return file.Release();
    }
    OwnedDescriptor copy(made.copy);
    struct stat copyStatus {};
    if (::fstat(copy.Get(), &copyStatus) != 0) return Fail(errno);
    const int shareable = ::fcntl(copy.Get(), F_DUPFD_CLOEXEC, 0);
    if (shareable < 0) return Fail(errno);
    sealedFiles.push_back(
        {status.st_dev, status.st_ino, copy.Release(), copyStatus.st_dev, copyStatus.st_ino, 1});
    return shareable;
}

}  // namespace

FileHandle OpenLocked(const std::wstring& path) {
    lastOpenFailure.Set(L"");
    refusedCopy.valid = false;
    std::wstring notice;
    const FileHandle file = OpenLockedNoting(path, notice);
    const int failure = errno;
    // Outside the registry's lock: the host's log may do anything.
    if (file != kNoFile && !notice.empty()) Utilities::WriteLoadLog(kNoticeLevel, notice);
    errno = failure;
    return file;
}

std::wstring LastOpenFailure() {
    return lastOpenFailure.text;
}

bool CloseFile(FileHandle file) {
    {
        std::lock_guard lock(registryMutex);
        struct stat status {};
        if (::fstat(file, &status) == 0) {
            const auto sealed = FindCopy(status);
            if (sealed != sealedFiles.end()) DropCopyUser(sealed);
        }
    }
    // Linux releases the descriptor even when close reports an interruption; retrying could
    // close a descriptor that another thread has just been given.
    return ::close(file) == 0 || errno == EINTR;
}

std::int16_t VerifyOpenFile(FileHandle file, std::int32_t* errorCode) {
    struct stat status {};
    if (::fstat(file, &status) == 0) {
        {
            // Verified while it was copied, and sealed since.
            std::lock_guard lock(registryMutex);
            if (FindCopy(status) != sealedFiles.end()) return 1;
        }
        if (refusedCopy.valid && refusedCopy.device == status.st_dev &&
            refusedCopy.inode == status.st_ino) {
            refusedCopy.valid = false;
            if (errorCode != nullptr) *errorCode = refusedCopy.code;
            return 0;
        }
    }
    // A module that the host maps, verified through the file it was mapped from.
    return QLSignVerifyHeldFile(file, errorCode);
}

ModuleHandle LoadModuleFromOpenFile(FileHandle file, const std::wstring& path) {
    struct stat status {};
    std::string name;
    if (::fstat(file, &status) != 0 || !NameOfOpenFile(file, name)) return nullptr;
    std::lock_guard lock(registryMutex);
    const auto sealed = FindCopy(status);
    errno = 0;
    void* module = FindMappedModule(file);
    if (module == nullptr && sealed != sealedFiles.end()) {
        module = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (module == nullptr) {
        const int failure = errno != 0 ? errno : ENOEXEC;
        const char* reason = sealed == sealedFiles.end()
                                 ? "the module that the process had mapped from this file is gone"
                                 : ::dlerror();
        std::string_view text = reason != nullptr ? reason : "unknown reason";
        // dlerror starts with the name loaded, the descriptor's long spelling: the caller names
        // the library itself.
        if (text.substr(0, name.size()) == name && text.substr(name.size(), 2) == ": ") {
            text.remove_prefix(name.size() + 2);
        }
        lastLoadFailure.Set(text);
        errno = failure;
        return nullptr;
    }
    auto entry = std::find_if(registry.begin(), registry.end(),
                              [&](const LoadedModule& m) { return m.module == module; });
    if (entry == registry.end()) {
        try {
            registry.push_back(
                {module, {path}, 1, sealed != sealedFiles.end() ? sealed->copyInode : 0});
        } catch (...) {
            ::dlclose(module);
            throw;
        }
        if (sealed != sealedFiles.end()) ++sealed->users;
    } else {
        ++entry->references;
        if (std::find(entry->paths.begin(), entry->paths.end(), path) == entry->paths.end()) {
            entry->paths.push_back(path);
        }
    }
    return module;
}

std::string LastLoadFailure() {
    return lastLoadFailure.text;
}

ModuleHandle ExchangeModuleHandle(ModuleHandle& slot, ModuleHandle value) {
    return std::atomic_ref<ModuleHandle>(slot).exchange(value, std::memory_order_acq_rel);
}

bool ReleaseModule(ModuleHandle module) {
    std::lock_guard lock(registryMutex);
    if (::dlclose(module) != 0) {
        errno = EINVAL;
        return false;
    }
    auto entry = std::find_if(registry.begin(), registry.end(),
                              [&](const LoadedModule& m) { return m.module == module; });
    if (entry != registry.end() && --entry->references == 0) {
        const ino_t copyInode = entry->copyInode;
        registry.erase(entry);
        const auto sealed = std::find_if(
            sealedFiles.begin(), sealedFiles.end(),
            [&](const SealedFile& f) { return copyInode != 0 && f.copyInode == copyInode; });
        if (sealed != sealedFiles.end()) DropCopyUser(sealed);
    }
    return true;
}

ModuleHandle FindLoadedModule(const std::wstring& path) {
    std::lock_guard lock(registryMutex);
    for (const auto& entry : registry) {
        if (std::find(entry.paths.begin(), entry.paths.end(), path) != entry.paths.end()) {
            return entry.module;
        }
    }
    return nullptr;
}

std::string LoadedModulePath(ModuleHandle module) {
    std::lock_guard lock(registryMutex);
    for (const auto& entry : registry) {
        if (entry.module == module) return Quellon::Text::WideToUtf8Lenient(entry.paths.front());
    }
    return {};
}

void* FindFunction(ModuleHandle module, const char* name) {
    ::dlerror();
    void* function = ::dlsym(module, name);
    if (function == nullptr) errno = ENOSYS;
    return function;
}

std::wstring OwnModulePath() {
    Dl_info info{};
    link_map* self = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(&OwnModulePath), &info, reinterpret_cast<void**>(&self),
                  RTLD_DL_LINKMAP) == 0 ||
        self == nullptr) {
        errno = ENOENT;
        return {};
    }
    std::string path = self->l_name != nullptr ? self->l_name : "";
    if (path.empty()) {
        // The main program has no recorded name.
        char buffer[PATH_MAX + 1] = {};
        const ssize_t length = ::readlink("/proc/self/exe", buffer, PATH_MAX);
        if (length <= 0) return {};
        path.assign(buffer, static_cast<std::size_t>(length));
    } else if (path.front() != '/') {
        // Loaded by a relative name: only the origin that the loader worked out at load time
        // still says where, the working directory may have changed since.
        void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        char origin[PATH_MAX + 1] = {};
        const bool known = handle != nullptr && ::dlinfo(handle, RTLD_DI_ORIGIN, origin) == 0;
        if (handle != nullptr) ::dlclose(handle);
        if (!known) {
            errno = ENOENT;
            return {};
        }
        path = std::string(origin) + "/" + path.substr(path.find_last_of('/') + 1);
    }
    try {
        return Quellon::Text::Utf8ToWide(path);
    } catch (const std::invalid_argument&) {
        errno = EILSEQ;
        return {};
    }
}

}  // namespace Quellon::Platform
