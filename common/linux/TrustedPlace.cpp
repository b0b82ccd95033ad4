/*
 * Decides whether a user other than root or the effective user could change an open file or swap
 * it by way of its path. UntrustedPlace walks the path from the root one component at a time and
 * expands symbolic links itself, so that each directory passed is examined. It returns the first
 * objection as text, or nothing when the walk ends at the open file. Throughout the walk,
 * `directory` holds the status of `current`, and the two must change together.
 */
#include "TrustedPlace.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <vector>

namespace Quellon::Linux {
namespace {

// The kernel's own limit on symbolic links followed in one lookup.
constexpr int kMaxLinks = 40;

bool TrustedOwner(uid_t owner) {
    return owner == 0 || owner == ::geteuid();
}

// Write permission for the group counts, whoever its members are.
bool OthersMayWrite(mode_t mode) {
    return (mode & (S_IWGRP | S_IWOTH)) != 0;
}

std::string Untrusted(const std::string& path, const struct stat& status) {
    char mode[8];
    // 07777 keeps the set-id and sticky bits beside the permissions, so a sticky directory open to
    // everyone shows as 1777.
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(status.st_mode & 07777));
    const uid_t self = ::geteuid();
    return path + " (owner uid " + std::to_string(status.st_uid) + ", mode " + mode +
           ") can be changed by a user other than root" +
           (self == 0 ? std::string() : " or uid " + std::to_string(self));
}

// Reads errno, so it has to be called before anything else can overwrite it.
std::string Failed(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Empty components are dropped: "/usr//lib/" gives "usr" and "lib". The leading slash is lost too,
// so callers must test for an absolute path themselves.
void AppendComponents(std::deque<std::string>& components, const std::string& path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) components.push_back(path.substr(start, end - start));
        start = end + 1;
    }
}

std::string Join(const std::string& directory, const std::string& name) {
    return directory == "/" ? "/" + name : directory + "/" + name;
}

// The root is its own parent, as in the kernel: "/usr/lib" gives "/usr", and both "/usr" and "/"
// give "/".
std::string Parent(const std::string& directory) {
    const auto separator = directory.find_last_of('/');
    return separator == 0 || separator == std::string::npos ? "/" : directory.substr(0, separator);
}

}  // namespace

std::optional<std::string> UntrustedPlace(const std::string& path, int file) {
    struct stat opened {};
    // The identity of the file already open, for comparison with what the walk finds at the end.
    if (::fstat(file, &opened) != 0) return Failed("cannot examine the open file of", path);
    if (path.empty()) return std::string("the path is empty");

    std::deque<std::string> pending;
    if (path.front() != '/') {
        char workingDirectory[PATH_MAX];
        if (::getcwd(workingDirectory, sizeof workingDirectory) == nullptr) {
            return Failed("cannot find the working directory for", path);
        }
        // A relative path is walked from the root as well, so the directories above the working
        // directory are examined too.
        AppendComponents(pending, workingDirectory);
    }
    AppendComponents(pending, path);

    // Walked from the root as the kernel resolves the path; `current` never holds a link.
    std::string current = "/";
    struct stat directory {};
    if (::lstat("/", &directory) != 0) return Failed("cannot examine", "/");
    // The root is no directory's entry, so its owner is checked here; its write bits are checked
    // along with its first entry.
    if (!TrustedOwner(directory.st_uid)) return Untrusted("/", directory);
    int links = 0;
    while (!pending.empty()) {
        const std::string name = pending.front();
        pending.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            // Cutting off the last name gives the real parent only because `current` holds no
            // links. That parent was examined on the way down, so only its status is loaded again.
            current = Parent(current);
            if (::lstat(current.c_str(), &directory) != 0) return Failed("cannot examine", current);
            continue;
        }
        const std::string entryPath = Join(current, name);
        struct stat entry {};
        if (::lstat(entryPath.c_str(), &entry) != 0) return Failed("cannot examine", entryPath);
        // Whoever may write a directory may rename or remove its entries, unless the sticky bit
        // leaves that to the entry's owner.
        const bool entryReserved = (directory.st_mode & S_ISVTX) != 0 && TrustedOwner(entry.st_uid);
        // In a directory of mode 1777, an entry owned by root or the effective user passes, and
        // one owned by anybody else does not.
        if (OthersMayWrite(directory.st_mode) && !entryReserved) {
            return Untrusted(current, directory);
        }
        if (S_ISLNK(entry.st_mode)) {
            // Also ends the walk when links point at each other in a circle.
            if (++links > kMaxLinks) return entryPath + ": too many levels of symbolic links";
            char target[PATH_MAX + 1];
            const ssize_t length = ::readlink(entryPath.c_str(), target, PATH_MAX);
            // readlink adds no terminating zero, so the length is what bounds the text. Refusing
            // an empty target lets front() be used below.
            if (length <= 0) return Failed("cannot read the link", entryPath);
            const std::string linkTarget(target, static_cast<std::size_t>(length));
            std::deque<std::string> resolved;
            AppendComponents(resolved, linkTarget);
            // The target's components go ahead of those still waiting: with a linking to "x/y",
            // "a/b" continues as x, y, b. A relative target starts from the directory holding the
            // link, so `current` stays.
            pending.insert(pending.begin(), resolved.begin(), resolved.end());
            if (linkTarget.front() == '/') {
                current = "/";
                if (::lstat("/", &directory) != 0) return Failed("cannot examine", "/");
            }
            continue;
        }
        if (S_ISDIR(entry.st_mode)) {
            // Its owner may change its mode at any time, whatever the mode says now.
            if (!TrustedOwner(entry.st_uid)) return Untrusted(entryPath, entry);
            current = entryPath;
            directory = entry;
            continue;
        }
        // Anything that is neither a link nor a directory can only be the last component.
        if (!pending.empty()) return entryPath + " is not a directory";
        if (!TrustedOwner(entry.st_uid) || OthersMayWrite(entry.st_mode)) {
            return Untrusted(entryPath, entry);
        }
        // Device and inode together identify a file. Without this comparison, the checks could
        // have been made on a different file from the one that is open.
        if (entry.st_dev != opened.st_dev || entry.st_ino != opened.st_ino) {
            return path + " was replaced while its place was checked";
        }
        return std::nullopt;
    }
    // Reached when the components run out at a directory, as for "/" or a path ending in "..".
    return path + " names a directory, not a file";
}

}  // namespace Quellon::Linux
