#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

// What this process holds of a library file: open descriptors on it, and the sealed memory-file
// copy that the loader makes of it, which the kernel names "/memfd:<label>"; the label is the
// file's name and its device and inode ("libX.so@fe00:1234").
namespace TestSupport {

inline std::string MemoryCopyName(const std::filesystem::path& file) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return "(no such file)";
    char identity[64];
    std::snprintf(identity, sizeof identity, "@%llx:%llu",
                  static_cast<unsigned long long>(status.st_dev),
                  static_cast<unsigned long long>(status.st_ino));
    return "/memfd:" + file.filename().string() + identity + " (deleted)";
}

// True when a descriptor of this process is open on `file` or on a memory copy of it.
inline bool HoldsOpen(const std::filesystem::path& file) {
    bool held = false;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.') continue;
            char target[PATH_MAX + 1] = {};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t length = ::readlink(link.c_str(), target, PATH_MAX);
            if (length <= 0) continue;
            const std::string name(target, static_cast<std::size_t>(length));
            if (name == file.string() || name == MemoryCopyName(file)) held = true;
        }
        ::closedir(fds);
    }
    return held;
}

// How many distinct memory copies of `file` this process maps, under whichever of its names (hard
// links share the device and inode) each copy was made.
inline std::size_t MemoryCopiesOf(const std::filesystem::path& file) {
    const std::string name = MemoryCopyName(file);
    const std::string identity = name.substr(name.rfind('@'));
    std::set<std::string> copies;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        if (line.find(" /memfd:") == std::string::npos || line.size() < identity.size() ||
            line.compare(line.size() - identity.size(), identity.size(), identity) != 0) {
            continue;
        }
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode;
        fields >> range >> permissions >> offset >> device >> inode;
        copies.insert(device + " " + inode);
    }
    return copies.size();
}

inline bool MapsMemoryCopyOf(const std::filesystem::path& file) {
    return MemoryCopiesOf(file) != 0;
}

}  // namespace TestSupport
