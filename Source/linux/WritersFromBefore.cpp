#include "WritersFromBefore.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

// What tells a writer from before, as measured on Linux 6 and 7:
// - A read lease (F_SETLEASE, F_RDLCK) is refused with EAGAIN while any descriptor of the inode
//   is open for writing. It needs the file's owner or CAP_LEASE, and it sees only this kernel's
//   descriptors: on a network or FUSE file system a writer elsewhere holds no descriptor here.
// - On overlayfs the lease is taken on the overlay's inode, and a descriptor opened through a
//   layer's own path is counted only on that layer's inode: the layer's file is leased as well.
// - A superblock mounted read-only has no writer: remounting it read-only fails (EBUSY) while
//   one exists. A read-only bind of a writable superblock proves nothing.
// - On ext4 the immutable attribute stops every writer, an earlier one included: write() fails
//   with EPERM and a store through a shared writable mapping, made before or after the
//   attribute was set, faults (SIGBUS).
namespace Quellon::Platform {
namespace {

constexpr int kMaxOverlayDepth = 8;

// The file systems whose every writer holds a descriptor that this kernel counts.
bool LocalFileSystem(long type) {
    switch (type) {
        case EXT4_SUPER_MAGIC:  // also ext2 and ext3
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case F2FS_SUPER_MAGIC:
        case OVERLAYFS_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

// One line of /proc/self/mountinfo, the fields that are used here.
struct Mount {
    std::string root;        // the folder of the file system that is mounted
    std::string mountPoint;  // where, in this process's view
    std::string type;
    std::vector<std::string> superOptions;
};

std::string Unescape(const std::string& text) {
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
            text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
            plain += static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) |
                                       (text[i + 3] - '0'));
            i += 3;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

// The mount that `file` was opened through.
std::optional<Mount> MountOf(int file) {
    struct statx status {};
    if (::statx(file, "", AT_EMPTY_PATH, STATX_MNT_ID, &status) != 0 ||
        (status.stx_mask & STATX_MNT_ID) == 0) {
        return std::nullopt;
    }
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    const std::string id = std::to_string(status.stx_mnt_id);
    while (std::getline(mounts, line)) {
        const auto fields = Split(line, ' ');
        if (fields.size() < 10 || fields[0] != id) continue;
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (dash + 3 >= fields.size()) return std::nullopt;
        return Mount{Unescape(fields[3]), Unescape(fields[4]), Unescape(fields[dash + 1]),
                     Split(fields[dash + 3], ',')};
    }
    return std::nullopt;
}

bool HasOption(const Mount& mount, const std::string& option) {
    for (const auto& present : mount.superOptions) {
        if (present == option) return true;
    }
    return false;
}

// Whether no writer can exist, whatever a lease would say: the superblock is read-only, or the
// file is immutable on ext4.
bool NoWriterCanExist(int file, long type, const std::optional<Mount>& mount) {
    if (mount && HasOption(*mount, "ro")) return true;
    int flags = 0;
    return type == EXT4_SUPER_MAGIC && ::ioctl(file, FS_IOC_GETFLAGS, &flags) == 0 &&
           (flags & FS_IMMUTABLE_FL) != 0;
}

// A read lease, given back at once.
WriterCheck Lease(int file) {
    // A writer that opens the file in the moment the lease is held breaks it with a signal:
    // one that is ignored unless someone asks for it, never SIGIO, which would end the host.
    ::fcntl(file, F_SETSIG, SIGWINCH);
    if (::fcntl(file, F_SETLEASE, F_RDLCK) == 0) {
        ::fcntl(file, F_SETLEASE, F_UNLCK);
        return {WriterCheck::kNoWriter, {}};
    }
    const int failure = errno;
    if (failure == EAGAIN) return {WriterCheck::kWriter, {}};
    if (failure == EACCES || failure == EPERM) {
        return {WriterCheck::kCannotTell,
                "no lease may be taken on it by this process, which is neither its owner nor "
                "holds CAP_LEASE"};
    }
    return {WriterCheck::kCannotTell,
            std::string("no lease could be taken on it: ") + std::strerror(failure)};
}

// A layer folder as the overlay's options give it, with "\:" for a colon in a lower folder.
std::vector<std::string> LowerFolders(const Mount& mount, bool& dataOnly) {
    std::vector<std::string> folders;
    for (const auto& option : mount.superOptions) {
        if (option.rfind("lowerdir+=", 0) == 0) folders.push_back(Unescape(option.substr(10)));
        if (option.rfind("datadir+=", 0) == 0) dataOnly = true;
        if (option.rfind("lowerdir=", 0) != 0) continue;
        const std::string list = Unescape(option.substr(9));
        std::string folder;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i] == '\\' && i + 1 < list.size()) {
                folder += list[++i];
            } else if (list[i] == ':') {
                // "::" starts the data-only layers, which hold data of metacopy files.
                if (folder.empty()) dataOnly = true;
                if (!folder.empty()) folders.push_back(folder);
                folder.clear();
            } else {
                folder += list[i];
            }
        }
        if (!folder.empty()) folders.push_back(folder);
    }
    return folders;
}

std::string UpperFolder(const Mount& mount) {
    for (const auto& option : mount.superOptions) {
        if (option.rfind("upperdir=", 0) == 0) return Unescape(option.substr(9));
    }
    return {};
}

// Metadata copied up without its data leaves the data in a lower layer that may be reached by
// another name: only the kernel's own default or the mount's option says whether it is on.
bool MetacopyPossible(const Mount& mount) {
    if (HasOption(mount, "metacopy=on")) return true;
    if (HasOption(mount, "metacopy=off")) return false;
    std::ifstream setting("/sys/module/overlay/parameters/metacopy");
    char value = 0;
    return !(setting >> value) || value != 'N';
}

class Descriptor {
  public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return descriptor_; }

  private:
    int descriptor_;
};

WriterCheck Check(int file, int depth);

// The layer's file that holds the data of the overlay file open as `file`: the upper layer's
// file of the same name when there is one (copied up), else the first lower layer's, which must
// be the very inode that the overlay reports. Checked like any file, nested overlays included.
WriterCheck CheckOverlayLayer(int file, const struct stat& overlay,
                              const std::optional<Mount>& mount, int depth) {
    const auto cannotTell = [](const std::string& why) {
        return WriterCheck{WriterCheck::kCannotTell,
                           "it is on an overlay, and the layer's file that holds its data " + why};
    };
    if (!mount || mount->type != "overlay") return cannotTell("is not known: no mount found");
    if (depth >= kMaxOverlayDepth) return cannotTell("lies below too many overlays");
    bool dataOnly = false;
    const std::vector<std::string> lowers = LowerFolders(*mount, dataOnly);
    if (dataOnly || MetacopyPossible(*mount)) {
        return cannotTell("may be reached by another name (metacopy or data-only layers)");
    }
    char opened[4096 + 1];
    const ssize_t length =
        ::readlink(("/proc/self/fd/" + std::to_string(file)).c_str(), opened, sizeof opened - 1);
    if (length <= 0) return cannotTell("cannot be named: the open file's name is not known");
    const std::string name(opened, static_cast<std::size_t>(length));
    const std::string prefix = mount->mountPoint == "/" ? "/" : mount->mountPoint + "/";
    if (name.compare(0, prefix.size(), prefix) != 0) {
        return cannotTell("cannot be named: " + name + " is not below " + mount->mountPoint);
    }
    const std::string relative =
        (mount->root == "/" ? std::string() : mount->root) + "/" + name.substr(prefix.size());

    std::vector<std::pair<std::string, bool>> candidates;  // path, whether it is the upper one
    if (const std::string upper = UpperFolder(*mount); !upper.empty()) {
        candidates.emplace_back(upper + relative, true);
    }
    for (const auto& lower : lowers) candidates.emplace_back(lower + relative, false);
    for (const auto& [path, isUpper] : candidates) {
        Descriptor layer(
            ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
        if (layer.Get() < 0) {
            if (errno == ENOENT || errno == ENOTDIR) continue;
            return cannotTell("cannot be opened: " + path + ": " + std::strerror(errno));
        }
        struct stat status {};
        if (::fstat(layer.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
            return cannotTell("is not a regular file: " + path);
        }
        if (!isUpper && status.st_ino != overlay.st_ino) {
            return cannotTell("is not the file found at " + path);
        }
        WriterCheck layerCheck = Check(layer.Get(), depth + 1);
        if (layerCheck.result == WriterCheck::kCannotTell) {
            layerCheck.reason = "its layer's file " + path + ": " + layerCheck.reason;
        }
        return layerCheck;
    }
    return cannotTell("was found in none of its layers");
}

WriterCheck Check(int file, int depth) {
    struct statfs system {};
    struct stat status {};
    if (::fstatfs(file, &system) != 0 || ::fstat(file, &status) != 0) {
        return {WriterCheck::kCannotTell,
                std::string("its file system cannot be examined: ") + std::strerror(errno)};
    }
    const auto type = static_cast<long>(system.f_type);
    WriterCheck check = Lease(file);
    // The usual case costs the lease alone.
    if (check.result == WriterCheck::kNoWriter && type != OVERLAYFS_SUPER_MAGIC &&
        LocalFileSystem(type)) {
        return check;
    }
    const std::optional<Mount> mount = MountOf(file);
    if (NoWriterCanExist(file, type, mount)) return {WriterCheck::kNoWriter, {}};
    if (check.result == WriterCheck::kWriter) return check;
    if (type == OVERLAYFS_SUPER_MAGIC) {
        WriterCheck layer = CheckOverlayLayer(file, status, mount, depth);
        if (layer.result != WriterCheck::kNoWriter || check.result == WriterCheck::kNoWriter) {
            return layer;
        }
        return check;
    }
    if (check.result == WriterCheck::kNoWriter) {
        char magic[32];
        std::snprintf(magic, sizeof magic, "0x%lx", static_cast<unsigned long>(type));
        return {WriterCheck::kCannotTell, "its file system (" +
                                              (mount ? mount->type : std::string(magic)) +
                                              ") may have writers that this system does not count"};
    }
    return check;
}

}  // namespace

WriterCheck CheckWritersFromBefore(int file) {
    return Check(file, 0);
}

}  // namespace Quellon::Platform
