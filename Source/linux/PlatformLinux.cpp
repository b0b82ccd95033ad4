#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform.h"
#include "QLSignVerify.h"
#include "Utf8.h"

namespace Quellon::Platform {
namespace {

// What this layer loaded: Linux reports a module loaded through /proc/self/fd/N under that
// name, so the path the caller meant is kept here. A module loaded under several names of the
// same file has one entry, reported under the first name. Built before any other object of the
// module and destroyed after all of them, since the module's teardown still asks it.
struct LoadedModule {
    ModuleHandle module;
    std::vector<std::wstring> paths;
    std::size_t references;
};
std::mutex registryMutex;
[[gnu::init_priority(101)]] std::vector<LoadedModule> registry;

thread_local std::string lastLoadFailure;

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

}  // namespace

std::uint32_t LastError() {
    return static_cast<std::uint32_t>(errno);
}

void SetLastError(std::uint32_t error) {
    errno = static_cast<int>(error);
}

FileHandle OpenLocked(const std::wstring& path) {
    std::string narrow;
    if (!ToNarrowPath(path, narrow)) {
        errno = EINVAL;
        return kNoFile;
    }
    // Non-blocking, so that a FIFO planted at the path cannot hang the open.
    const int file = ::open(narrow.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (file < 0) return kNoFile;
    struct stat status {};
    int failure = 0;
    if (::fstat(file, &status) != 0) {
        failure = errno;
    } else if (!S_ISREG(status.st_mode)) {
        failure = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    } else if (::flock(file, LOCK_SH | LOCK_NB) != 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::close(file);
        errno = failure;
        return kNoFile;
    }
    return file;
}

bool CloseFile(FileHandle file) {
    // Linux releases the descriptor even when close reports an interruption; retrying could
    // close a descriptor that another thread has just been given.
    return ::close(file) == 0 || errno == EINTR;
}

std::int16_t VerifyOpenFile(FileHandle file, std::int32_t* errorCode) {
    // The descriptor's own name in /proc opens the very file that is open, not the path.
    const std::wstring openFile = L"/proc/self/fd/" + std::to_wstring(file);
    return QLSignVerifyFile(openFile.c_str(), errorCode);
}

ModuleHandle LoadModuleFromOpenFile(FileHandle file, const std::wstring& path) {
    std::string name;
    if (!NameOfOpenFile(file, name)) return nullptr;
    std::lock_guard lock(registryMutex);
    errno = 0;
    void* module = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const int failure = errno != 0 ? errno : ENOEXEC;
        const char* reason = ::dlerror();
        lastLoadFailure = reason != nullptr ? reason : "unknown reason";
        errno = failure;
        return nullptr;
    }
    auto entry = std::find_if(registry.begin(), registry.end(),
                              [&](const LoadedModule& m) { return m.module == module; });
    if (entry == registry.end()) {
        registry.push_back({module, {path}, 1});
    } else {
        ++entry->references;
        if (std::find(entry->paths.begin(), entry->paths.end(), path) == entry->paths.end()) {
            entry->paths.push_back(path);
        }
    }
    return module;
}

std::string LastLoadFailure() {
    return lastLoadFailure;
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
    if (entry != registry.end() && --entry->references == 0) registry.erase(entry);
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
