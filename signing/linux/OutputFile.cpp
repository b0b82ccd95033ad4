// Where qlsign writes on Linux. It works on descriptors, never on a name looked at twice:
//
// - The output's name is walked one component at a time (NameWalk.h), and a symbolic link met
//   on the way is followed only where the kernel's fs.protected_symlinks rule would follow it,
//   applied to every link and to root as well: the link belongs to the signer or to its
//   folder's owner, or the folder is neither sticky nor writable by others. Otherwise it is
//   refused by name. What a link in /proc (/dev/stdout leads to /proc/self/fd/1) reaches is
//   written through.
// - A FIFO or character device at the output's name is written through, never replaced, where
//   a link there would be followed: one that another user put in a folder others can write
//   would hand them the signed file, or hang the signer on a FIFO nobody reads.
// - The temporary file is unnamed (O_TMPFILE) in the output's folder, so that nothing is left
//   when the process is killed or the machine stops. Only where the file system refuses
//   O_TMPFILE is it a named file, removed on failure and on SIGINT, SIGTERM and SIGHUP.
// - Owner, group, mode and extended attributes of an in-place file come from the descriptor
//   that was read. A new output gets the input's mode less set-user-ID, set-group-ID and the
//   umask, as cp gives it.
// - A finished file with nothing at its name takes the name with linkat, which never replaces.
//   Over an existing file it is linked under a random name beside it and the two names are
//   exchanged (renameat2 RENAME_EXCHANGE); the file swapped out must be the one examined
//   (device, inode) with the link count it had at the start, and the name must now lead to the
//   file written (whoever may write the folder may have given the name beside it to a file of
//   their own), else the names are exchanged back and nothing changes. SIGINT, SIGTERM or SIGHUP
//   in those few system calls waits until they are done and checked, and then removes the file
//   under the random name; SIGKILL or a power loss there leaves it. Where the file system cannot
//   exchange names, the name is checked just before a plain rename, and the user is told so.
#include "OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "Descriptor.h"
#include "InterruptsBlocked.h"
#include "NameWalk.h"
#include "Signer.h"

namespace QLSign {
namespace {

namespace fs = std::filesystem;

std::string Reason(int error) {
    return std::strerror(error);
}

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool SameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// The named files that an interruption removes, for the signal handler: for each output being
// written, the temporary file of a file system without O_TMPFILE, or the finished file linked
// beside the output, which after the exchange names the old file that would be removed next.
// A batch writes several outputs at once, each with a slot of its own. The signals are held on
// the thread that writes, but another thread of the process may take one. Plain data that the
// handler reads without locking or allocating, each slot only while its flag is set.
struct PendingSlot {
    const void* owner = nullptr;  // the output whose name it is; guarded by pendingMutex
    int folder = -1;
    char name[NAME_MAX + 1];
    std::atomic<bool> set{false};
};
// More than a batch keeps open at once (SignCommand's groups).
constexpr std::size_t kPendingSlots = 64;
PendingSlot pending[kPendingSlots];
std::mutex pendingMutex;

void ClearPendingLocked(const void* owner) {
    for (PendingSlot& slot : pending) {
        if (slot.owner != owner) continue;
        slot.set.store(false);
        slot.owner = nullptr;
    }
}

void SetPending(const void* owner, int folder, const std::string& name) {
    std::lock_guard lock(pendingMutex);
    ClearPendingLocked(owner);
    if (name.size() > NAME_MAX) return;
    for (PendingSlot& slot : pending) {
        if (slot.owner != nullptr) continue;
        slot.owner = owner;
        slot.folder = folder;
        std::memcpy(slot.name, name.c_str(), name.size() + 1);
        slot.set.store(true);
        return;
    }
}

void ClearPending(const void* owner) {
    std::lock_guard lock(pendingMutex);
    ClearPendingLocked(owner);
}

// The thread that holds the interrupting signals off while it takes its steps (see
// InterruptsHeld), for the handler: a signal that another thread takes meanwhile is passed on
// to it, to act once those steps are done and the pending name says again what to remove.
// Between an exchange of names and its check, the name beside the output leads to the old file,
// which only the check may let go.
pthread_t holder;
std::atomic<bool> holding{false};

extern "C" void RemoveTemporaryAndDie(int signal) {
    if (holding.load() && ::pthread_equal(::pthread_self(), holder) == 0) {
        ::pthread_kill(holder, signal);
        return;
    }
    for (PendingSlot& slot : pending) {
        if (slot.set.load()) ::unlinkat(slot.folder, slot.name, 0);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Holds off the interrupting signals on this thread while a named file is created and noted,
// or while the finished file is put in place, so that none ends the process in between; one
// that another thread takes waits for this one. One thread at a time writes outputs.
class InterruptsHeld {
  public:
    InterruptsHeld() {
        holder = ::pthread_self();
        holding.store(true);
    }
    ~InterruptsHeld() { holding.store(false); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

  private:
    // Constructed first and destroyed last: the signals are blocked before this thread is
    // noted as the holder, and come back only once it no longer is.
    InterruptsBlocked blocked_;
};

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, int& error) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error = written < 0 ? errno : ENOSPC;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// A name beside `name` that nothing has yet: ".NAME.qlsign-XXXXXX".
std::string RandomNameBeside(const std::string& name) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // Only the odds of a name already taken grow; a taken name is never used.
        for (unsigned char& byte : random) byte = static_cast<unsigned char>(std::rand());
    }
    std::string result = "." + name.substr(0, NAME_MAX - 20) + ".qlsign-";
    for (const unsigned char byte : random) result += kLetters[byte % (sizeof kLetters - 1)];
    return result;
}

// Gives the unnamed file `fd` the name `name` in `folder`; never replaces. Gives the system's
// error number, 0 when it succeeded.
int LinkUnnamed(int fd, int folder, const std::string& name) {
    // Without /proc for a signer who may (CAP_DAC_READ_SEARCH), through /proc for any other.
    if (::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return errno;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0
                                                                                          : errno;
}

// Copies every extended attribute of the open `from` (the ACL, stored as
// system.posix_acl_access, included) to the open `to`; what cannot be copied is told. An ACL
// that cannot be copied (a full disk, say) refuses the file, since the mode alone would give its
// owning group what the ACL's mask allows the named users and groups. So does a list of
// attributes that cannot be read, which could hold one.
void CopyAttributes(int from, int to, const std::string& shown, std::vector<std::string>& notes) {
    static constexpr char kAcl[] = "system.posix_acl_access";
    const auto unreadable = [&](int error) {
        return OutputError(shown + ": cannot read its extended attributes: " + Reason(error) +
                           "; left as it is");
    };
    const ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size < 0 && errno != ENOTSUP) throw unreadable(errno);
    if (size <= 0) return;
    std::string names(static_cast<std::size_t>(size), '\0');
    const ssize_t listed = ::flistxattr(from, names.data(), names.size());
    if (listed < 0) throw unreadable(errno);
    names.resize(static_cast<std::size_t>(listed));
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        const char* name = names.c_str() + at;
        const ssize_t length = ::fgetxattr(from, name, nullptr, 0);
        std::string value(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
        if (length < 0 || ::fgetxattr(from, name, value.data(), value.size()) != length ||
            ::fsetxattr(to, name, value.data(), value.size(), 0) != 0) {
            if (std::strcmp(name, kAcl) == 0) {
                throw OutputError(shown + ": cannot keep its ACL (" + kAcl + "): " + Reason(errno) +
                                  "; left as it is");
            }
            notes.push_back(shown + ": cannot keep its extended attribute " + name + ": " +
                            Reason(errno));
        }
    }
}

// Walks the output's name; see NameWalk.h for the links it follows.
WalkedName Resolve(const fs::path& output) {
    try {
        return WalkName(output);
    } catch (const NameError& e) {
        if (!e.folderMissing) throw OutputError(e.what());
        const fs::path folder = output.has_parent_path() ? output.parent_path() : ".";
        throw OutputError(output.string() + ": cannot create a file in " + folder.string() + ": " +
                          Reason(ENOENT));
    }
}

// Why a name that should lead to the signed file does not.
constexpr char kNotOurs[] =
    "the signed file's temporary name was given to another file before it could take the name";

// A regular file, written into an unnamed (or, where the file system has no unnamed files,
// a named) temporary file in its folder and put in place once complete.
class ReplacedFile final : public OutputFile {
  public:
    // `expected`: the file found at the name, which is the one to replace; none when nothing
    // had the name. `read` is a descriptor of the file that was read (`input`); this object
    // keeps its own copy of it.
    ReplacedFile(WalkedName& to, const std::string& shown, const fs::path& input, int read,
                 std::optional<struct stat> expected, bool inPlace)
        : folder_(std::move(to.folder)),
          name_(to.name),
          shown_(shown),
          input_(input),
          expected_(expected),
          inPlace_(inPlace) {
        const fs::path place = to.followed.has_parent_path() ? to.followed.parent_path() : ".";
        read_ = Descriptor(::fcntl(read, F_DUPFD_CLOEXEC, 0));
        struct stat original {};
        if (!read_.Valid() || ::fstat(read_.Get(), &original) != 0) {
            throw OutputError(input.string() + ": cannot examine it: " + Reason(errno));
        }
        // In place the mode is set exactly once the owner is; a new file is made with the
        // input's mode less the set-ID bits, and the umask (or the folder's default ACL) applies
        // as for any file made.
        const mode_t mode = inPlace ? 0600 : original.st_mode & 01777;
        fd_ = Descriptor(::openat(folder_.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (!fd_.Valid() && (errno == EOPNOTSUPP || errno == EISDIR)) {
            const InterruptsHeld held;
            for (int attempt = 0; attempt < 100 && !fd_.Valid(); ++attempt) {
                const std::string name = RandomNameBeside(name_);
                fd_ = Descriptor(::openat(folder_.Get(), name.c_str(),
                                          O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC,
                                          mode));
                if (fd_.Valid()) {
                    temporary_ = name;
                    SetPending(this, folder_.Get(), temporary_);
                } else if (errno != EEXIST) {
                    break;
                }
            }
        }
        if (!fd_.Valid()) {
            throw OutputError(shown_ + ": cannot create a file in " + place.string() + ": " +
                              Reason(errno));
        }
    }

    ~ReplacedFile() override { RemoveTemporary(); }

    bool Write(const std::uint8_t* data, std::size_t size) override {
        if (error_ != 0) return false;
        return WriteAll(fd_.Get(), data, size, error_);
    }

    std::string WriteFailure() const override { return error_ != 0 ? Reason(error_) : ""; }

    std::vector<std::string> Commit() override {
        std::vector<std::string> notes;
        struct stat original {};
        if (::fstat(read_.Get(), &original) != 0) {
            Fail(input_.string() + ": cannot examine it", errno);
        }
        if (inPlace_) {
            mode_t mode = original.st_mode & 07777;
            // The owner first: changing it clears the set-ID bits, which the mode then restores.
            if (::fchown(fd_.Get(), original.st_uid, original.st_gid) != 0) {
                const int error = errno;
                std::string note = shown_ + ": cannot keep its owner and group (uid " +
                                   std::to_string(original.st_uid) + ", gid " +
                                   std::to_string(original.st_gid) + "): " + Reason(error);
                if ((mode & (S_ISUID | S_ISGID)) != 0) {
                    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
                    note += "; its set-user-ID and set-group-ID bits are cleared";
                }
                notes.push_back(std::move(note));
            }
            CopyAttributes(read_.Get(), fd_.Get(), shown_, notes);
            if (::fchmod(fd_.Get(), mode) != 0) {
                Fail("cannot set the mode of " + shown_, errno);
            }
        } else if ((original.st_mode & (S_ISUID | S_ISGID)) != 0) {
            struct stat made {};
            if (::fstat(fd_.Get(), &made) != 0) Fail(shown_ + ": cannot examine it", errno);
            notes.push_back(shown_ + ": a new file gets no set-user-ID or set-group-ID bits: " +
                            "mode " + Octal(made.st_mode) + ", where " + input_.string() + " has " +
                            Octal(original.st_mode));
        }
        // On disk before it takes the name, so that a crash leaves the old file or the new one.
        if (::fsync(fd_.Get()) != 0) Fail(shown_ + ": cannot write", errno);
        {
            const InterruptsHeld held;
            Publish(notes);
        }
        if (const int error = fd_.Close(); error != 0) Fail(shown_ + ": cannot write", error);
        const Descriptor folder(::openat(folder_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (folder.Valid()) ::fsync(folder.Get());
        return notes;
    }

  private:
    [[noreturn]] static void Fail(const std::string& what, int error) {
        throw OutputError(what + ": " + Reason(error));
    }

    // Gives the finished file the output's name.
    void Publish(std::vector<std::string>& notes) {
        const int folder = folder_.Get();
        if (!expected_) {
            // Nothing had the name: linkat takes it, and fails if something took it meanwhile.
            // A named temporary file is linked from its descriptor too where that can be done,
            // since whoever may write the folder may put another file under its name.
            int error = LinkUnnamed(fd_.Get(), folder, name_);
            if (error == ENOENT && !temporary_.empty()) {
                error =
                    ::linkat(folder, temporary_.c_str(), folder, name_.c_str(), 0) == 0 ? 0 : errno;
            }
            if (error == EEXIST) {
                throw OutputError(shown_ + ": appeared while it was being signed; left as it is");
            }
            if (error != 0) Fail(shown_ + ": cannot create it", error);
            if (!Holds(name_)) {
                // Linked by a name that led to another file: that link of ours goes again.
                ::unlinkat(folder, name_.c_str(), 0);
                throw OutputError(shown_ + ": " + kNotOurs + "; left as it is");
            }
            RemoveTemporary();
            return;
        }
        // The finished file gets a name beside the output's, to be exchanged with it.
        std::string beside = temporary_;
        for (int attempt = 0; attempt < 100 && beside.empty(); ++attempt) {
            const std::string name = RandomNameBeside(name_);
            const int error = LinkUnnamed(fd_.Get(), folder, name);
            if (error == 0) {
                beside = name;
                temporary_ = name;
                SetPending(this, folder, temporary_);
            } else if (error != EEXIST) {
                Fail(shown_ + ": cannot replace it", error);
            }
        }
        if (beside.empty()) Fail(shown_ + ": cannot replace it", EEXIST);
        if (::renameat2(folder, beside.c_str(), folder, name_.c_str(), RENAME_EXCHANGE) != 0) {
            if (errno != EINVAL && errno != ENOSYS) Fail(shown_ + ": cannot replace it", errno);
            // This file system cannot exchange two names: the name is checked just before a
            // plain rename, and a change after that check would not be seen.
            struct stat now {};
            if (::fstatat(folder, name_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
                Fail(shown_ + ": cannot examine it", errno);
            }
            std::string change = Changed(now);
            if (change.empty() && !Holds(beside)) change = kNotOurs;
            if (!change.empty()) throw OutputError(shown_ + ": " + change + "; left as it is");
            if (::renameat(folder, beside.c_str(), folder, name_.c_str()) != 0) {
                Fail(shown_ + ": cannot replace it", errno);
            }
            Forget();
            if (!Holds(name_)) throw OutputError(shown_ + ": " + kNotOurs);
            notes.push_back(shown_ +
                            ": this file system cannot exchange two names at once, so the file "
                            "was checked just before it was replaced and not after");
            return;
        }
        // `beside` now names what had the output's name, which must now name the signed file.
        struct stat old {};
        const bool examined = ::fstatat(folder, beside.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
        std::string change = examined ? Changed(old) : "cannot be examined any more";
        if (change.empty() && !Holds(name_)) change = kNotOurs;
        if (!change.empty()) {
            if (::renameat2(folder, beside.c_str(), folder, name_.c_str(), RENAME_EXCHANGE) != 0) {
                // Never removed: the file found at the name is not ours to remove.
                const int error = errno;
                Forget();
                throw OutputError(shown_ + ": " + change + ", and what was found there could " +
                                  "not be given its name back (" + Reason(error) + "): it is " +
                                  (written_.parent_path() / beside).string());
            }
            throw OutputError(shown_ + ": " + change + "; left as it is");
        }
        const int removed = ::unlinkat(folder, beside.c_str(), 0) == 0 ? 0 : errno;
        Forget();
        if (removed != 0) {
            notes.push_back(shown_ + ": the old file stays as " +
                            (written_.parent_path() / beside).string() + ": " + Reason(removed));
        }
    }

    // What differs between the file found at the name and the one examined at the start, empty
    // when nothing does.
    std::string Changed(const struct stat& found) const {
        if (!SameFile(found, *expected_)) {
            return "was replaced by another file while it was being signed";
        }
        if (found.st_nlink != expected_->st_nlink) {
            return "its link count changed from " + std::to_string(expected_->st_nlink) + " to " +
                   std::to_string(found.st_nlink) + " while it was being signed";
        }
        return {};
    }

    // Whether `name` in the folder is the file written.
    bool Holds(const std::string& name) const {
        struct stat written {};
        struct stat found {};
        return ::fstat(fd_.Get(), &written) == 0 &&
               ::fstatat(folder_.Get(), name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
               SameFile(written, found);
    }

    // Removes the temporary file's name, where it still leads to the file written.
    void RemoveTemporary() {
        if (temporary_.empty()) return;
        if (Holds(temporary_)) ::unlinkat(folder_.Get(), temporary_.c_str(), 0);
        Forget();
    }

    // The temporary name is no longer ours to remove.
    void Forget() {
        temporary_.clear();
        ClearPending(this);
    }

    Descriptor folder_;
    std::string name_;
    std::string shown_;
    fs::path input_;
    Descriptor read_;
    std::optional<struct stat> expected_;
    bool inPlace_;
    Descriptor fd_;
    std::string temporary_;  // the temporary's name while it has one
    int error_ = 0;
};

// A FIFO, a character device, or whatever a link in /proc leads to: written through, never
// replaced.
class WrittenThrough final : public OutputFile {
  public:
    WrittenThrough(const WalkedName& to, const std::string& shown) : shown_(shown) {
        // Opened again from the descriptor that was examined, not by its name.
        const std::string self = "/proc/self/fd/" + std::to_string(to.object.Get());
        const int truncate = S_ISREG(to.status.st_mode) ? O_TRUNC : 0;
        fd_ = Descriptor(::open(self.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | truncate));
        if (!fd_.Valid() && errno == ENOENT && to.folder.Valid()) {
            // No /proc: opened by its name in the folder held, and then it must be the same.
            fd_ = Descriptor(::openat(to.folder.Get(), to.name.c_str(),
                                      O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
            struct stat opened {};
            if (fd_.Valid() && (::fstat(fd_.Get(), &opened) != 0 || !SameFile(opened, to.status))) {
                throw OutputError(shown +
                                  ": was replaced by another file while it was being "
                                  "opened; left as it is");
            }
        }
        if (!fd_.Valid()) {
            throw OutputError(shown + ": cannot open it for writing: " + Reason(errno));
        }
    }

    bool Write(const std::uint8_t* data, std::size_t size) override {
        if (error_ != 0) return false;
        return WriteAll(fd_.Get(), data, size, error_);
    }

    std::string WriteFailure() const override { return error_ != 0 ? Reason(error_) : ""; }

    std::vector<std::string> Commit() override {
        if (const int error = fd_.Close(); error != 0) {
            throw OutputError(shown_ + ": cannot write: " + Reason(error));
        }
        return {};
    }

  private:
    std::string shown_;
    Descriptor fd_;
    int error_ = 0;
};

}  // namespace

std::unique_ptr<OutputFile> OutputFile::Create(const fs::path& output, const fs::path& input,
                                               const FileSource& read, bool force) {
    const std::string shown = output.string();
    struct stat original {};
    if (::fstat(read.Handle(), &original) != 0) {
        throw OutputError(input.string() + ": cannot examine it: " + Reason(errno));
    }
    WalkedName to = Resolve(output);
    const bool inPlace = to.object.Valid() && SameFile(to.status, original);
    if (output == input && !inPlace) {
        throw OutputError(shown +
                          ": its name no longer leads to the file that was read; left "
                          "as it is");
    }
    std::unique_ptr<OutputFile> file;
    if (!to.object.Valid()) {
        file = std::make_unique<ReplacedFile>(to, shown, input, read.Handle(), std::nullopt, false);
        file->written_ = to.followed;
        return file;
    }
    const mode_t type = to.status.st_mode & S_IFMT;
    if (type == S_IFDIR) throw OutputError(shown + ": " + Reason(EISDIR));
    if (type == S_IFSOCK) {
        throw OutputError(shown +
                          ": is a socket; qlsign writes a regular file, a FIFO "
                          "or a character device");
    }
    if (type == S_IFBLK) {
        throw OutputError(shown +
                          ": is a block device; qlsign writes a regular file, a FIFO or a "
                          "character device");
    }
    if (type != S_IFREG && type != S_IFIFO && type != S_IFCHR) {
        throw OutputError(shown + ": is not a regular file");
    }
    if (type != S_IFREG && to.folder.Valid()) {
        // A FIFO or device that someone else put in a folder others can write is theirs to
        // read from or hang on: the rule for links, as the kernel's fs.protected_fifos applies
        // it to FIFOs and regular files opened with O_CREAT.
        struct stat folder {};
        if (::fstat(to.folder.Get(), &folder) != 0) {
            throw OutputError(shown + ": cannot examine its folder: " + Reason(errno));
        }
        if (!MayFollow(to.status, folder)) {
            throw OutputError(shown + ": " + (type == S_IFIFO ? "a FIFO" : "a character device") +
                              " owned by uid " + std::to_string(to.status.st_uid) +
                              " in a folder others can write; not written");
        }
    }
    if (type != S_IFREG || !to.folder.Valid()) {
        if (inPlace) {
            throw OutputError(shown + ": is " + input.string() +
                              " itself, open on a descriptor; sign it in place by its name");
        }
        file = std::make_unique<WrittenThrough>(to, shown);
        file->written_ = to.followed;
        return file;
    }
    std::vector<std::string> notes;
    if (inPlace && to.status.st_nlink > 1) {
        const std::string links = std::to_string(to.status.st_nlink - 1) + " other link" +
                                  (to.status.st_nlink > 2 ? "s" : "");
        if (!force) {
            throw OutputError(shown + " has " + links +
                              " -- unchanged (--force signs this name, and the links keep the "
                              "old contents)");
        }
        notes.push_back(shown + ": its " + links + (links.ends_with("s") ? " keep" : " keeps") +
                        " the old contents");
    }
    file = std::make_unique<ReplacedFile>(to, shown, input, read.Handle(), to.status, inPlace);
    file->notes_ = std::move(notes);
    file->written_ = to.followed;
    return file;
}

void RemoveTemporaryOutputOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndDie;
    ::sigemptyset(&action.sa_mask);
    for (const int signal : kInterruptSignals) ::sigaction(signal, &action, nullptr);
}

}  // namespace QLSign
