#include "MappedModule.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace Quellon::Platform {
namespace {

// The module whose segments hold `address`, with one more reference taken, if the loader knows
// it by a name: asking for it by exactly its recorded name finds it before any file is opened.
void* ModuleAt(std::uintptr_t address) {
    Dl_info info{};
    link_map* module = nullptr;
    if (::dladdr1(reinterpret_cast<void*>(address), &info, reinterpret_cast<void**>(&module),
                  RTLD_DL_LINKMAP) == 0 ||
        module == nullptr || module->l_name == nullptr || module->l_name[0] == '\0') {
        return nullptr;
    }
    void* handle = ::dlopen(module->l_name, RTLD_LAZY | RTLD_NOLOAD);
    if (handle != nullptr && handle != static_cast<void*>(module)) {
        ::dlclose(handle);
        return nullptr;
    }
    return handle;
}

}  // namespace

void* FindMappedModule(int file) {
    struct stat opened {};
    if (::fstat(file, &opened) != 0) return nullptr;
    // The kernel's account of what is mapped, by device and inode: a name the loader recorded
    // may since have been renamed over, but a mapping stays with the file it came from.
    std::FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) return nullptr;
    void* found = nullptr;
    char line[4096 + 256];
    while (found == nullptr && std::fgets(line, sizeof line, maps) != nullptr) {
        std::uintptr_t start = 0, end = 0;
        unsigned long long offset = 0, inode = 0;
        unsigned major = 0, minor = 0;
        char permissions[8] = {};
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %7s %llx %x:%x %llu", &start, &end,
                        permissions, &offset, &major, &minor, &inode) == 7 &&
            inode == static_cast<unsigned long long>(opened.st_ino) &&
            makedev(major, minor) == opened.st_dev) {
            found = ModuleAt(start);
        }
        // A line longer than the buffer continues in the next read: skip the rest of it.
        while (std::strchr(line, '\n') == nullptr && std::fgets(line, sizeof line, maps)) {
        }
    }
    std::fclose(maps);
    return found;
}

}  // namespace Quellon::Platform
