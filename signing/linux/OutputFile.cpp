#include "OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

#include "Signer.h"

namespace QLSign {
namespace {

namespace fs = std::filesystem;

std::string Reason(int error) {
    return std::strerror(error);
}

// The temporary file being written, for the signal handler: a plain buffer that the handler
// can read without locking or allocating.
char pendingTemporary[PATH_MAX + 1];
std::atomic<bool> temporaryPending{false};
std::mutex pendingMutex;

// The handler reads the buffer only while the flag is set, and the buffer changes only while it
// is clear.
void SetPending(const std::string& path) {
    std::lock_guard lock(pendingMutex);
    temporaryPending.store(false);
    if (path.size() > PATH_MAX) return;
    std::memcpy(pendingTemporary, path.c_str(), path.size() + 1);
    temporaryPending.store(true);
}

// Holds off the interrupting signals on this thread while the temporary file is created and
// noted, so that none can end the process between the two.
class InterruptsHeld {
  public:
    InterruptsHeld() {
        sigset_t interrupts;
        ::sigemptyset(&interrupts);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&interrupts, signal);
        ::pthread_sigmask(SIG_BLOCK, &interrupts, &previous_);
    }
    ~InterruptsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    InterruptsHeld(const InterruptsHeld&) = delete;
    InterruptsHeld& operator=(const InterruptsHeld&) = delete;

  private:
    sigset_t previous_;
};

void ClearPending() {
    std::lock_guard lock(pendingMutex);
    temporaryPending.store(false);
}

extern "C" void RemoveTemporaryAndDie(int signal) {
    if (temporaryPending.load()) ::unlink(pendingTemporary);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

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

// Copies every extended attribute of `from` (the ACL, stored as system.posix_acl_access,
// included) to the open `to`; what cannot be copied is told.
void CopyAttributes(const std::string& from, int to, const std::string& shown,
                    std::vector<std::string>& notes) {
    const ssize_t size = ::llistxattr(from.c_str(), nullptr, 0);
    if (size <= 0) return;
    std::string names(static_cast<std::size_t>(size), '\0');
    const ssize_t listed = ::llistxattr(from.c_str(), names.data(), names.size());
    if (listed <= 0) return;
    names.resize(static_cast<std::size_t>(listed));
    for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
        const char* name = names.c_str() + at;
        const ssize_t length = ::lgetxattr(from.c_str(), name, nullptr, 0);
        std::string value(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
        if (length < 0 || ::lgetxattr(from.c_str(), name, value.data(), value.size()) != length ||
            ::fsetxattr(to, name, value.data(), value.size(), 0) != 0) {
            notes.push_back(shown + ": cannot keep its extended attribute " + name + ": " +
                            Reason(errno));
        }
    }
}

// A regular file, written under a temporary name in its folder and renamed over it.
class ReplacedFile final : public OutputFile {
  public:
    ReplacedFile(const fs::path& output, const fs::path& input, bool inPlace)
        : output_(output), input_(input), inPlace_(inPlace) {
        const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
        std::string pattern = (folder / ("." + output.filename().string() + ".qlsign-XXXXXX"));
        const InterruptsHeld held;
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) {
            throw OutputError(output.string() + ": cannot create a file in " + folder.string() +
                              ": " + Reason(errno));
        }
        temporary_ = pattern;
        SetPending(temporary_);
    }

    ~ReplacedFile() override {
        if (fd_ >= 0) ::close(fd_);
        if (!temporary_.empty()) {
            ::unlink(temporary_.c_str());
            ClearPending();
        }
    }

    bool Write(const std::uint8_t* data, std::size_t size) override {
        if (error_ != 0) return false;
        return WriteAll(fd_, data, size, error_);
    }

    std::string WriteFailure() const override { return error_ != 0 ? Reason(error_) : ""; }

    std::vector<std::string> Commit() override {
        std::vector<std::string> notes;
        struct stat original {};
        if (::stat(input_.c_str(), &original) != 0) Fail("cannot examine " + input_.string());
        mode_t mode = original.st_mode & 07777;
        if (inPlace_) {
            // The owner first: changing it clears the set-ID bits, which the mode then restores.
            if (::fchown(fd_, original.st_uid, original.st_gid) != 0) {
                const int error = errno;
                if ((mode & (S_ISUID | S_ISGID)) != 0) {
                    mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
                    notes.push_back(output_.string() + ": cannot keep its owner and group (uid " +
                                    std::to_string(original.st_uid) + ", gid " +
                                    std::to_string(original.st_gid) + "): " + Reason(error) +
                                    "; its set-user-ID and set-group-ID bits are cleared");
                } else {
                    notes.push_back(output_.string() + ": cannot keep its owner and group (uid " +
                                    std::to_string(original.st_uid) + ", gid " +
                                    std::to_string(original.st_gid) + "): " + Reason(error));
                }
            }
            CopyAttributes(input_.string(), fd_, output_.string(), notes);
        }
        if (::fchmod(fd_, mode) != 0) Fail("cannot set the mode of " + output_.string());
        // On disk before it takes the name, so that a crash leaves the old file or the new one.
        if (::fsync(fd_) != 0) Fail(output_.string() + ": cannot write");
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) Fail(output_.string() + ": cannot write");
        if (::rename(temporary_.c_str(), output_.c_str()) != 0) {
            Fail(output_.string() + ": cannot replace it");
        }
        temporary_.clear();
        ClearPending();
        const fs::path folder = output_.has_parent_path() ? output_.parent_path() : fs::path(".");
        const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory >= 0) {
            ::fsync(directory);
            ::close(directory);
        }
        return notes;
    }

  private:
    [[noreturn]] static void Fail(const std::string& what) {
        throw OutputError(what + ": " + Reason(errno));
    }

    fs::path output_;
    fs::path input_;
    bool inPlace_;
    std::string temporary_;
    int fd_ = -1;
    int error_ = 0;
};

// A FIFO or character device: written through, never replaced.
class WrittenThrough final : public OutputFile {
  public:
    explicit WrittenThrough(const fs::path& output) : output_(output) {
        fd_ = ::open(output.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) {
            throw OutputError(output.string() + ": cannot open it for writing: " + Reason(errno));
        }
    }
    ~WrittenThrough() override {
        if (fd_ >= 0) ::close(fd_);
    }

    bool Write(const std::uint8_t* data, std::size_t size) override {
        if (error_ != 0) return false;
        return WriteAll(fd_, data, size, error_);
    }

    std::string WriteFailure() const override { return error_ != 0 ? Reason(error_) : ""; }

    std::vector<std::string> Commit() override {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            throw OutputError(output_.string() + ": cannot write: " + Reason(errno));
        }
        return {};
    }

  private:
    fs::path output_;
    int fd_ = -1;
    int error_ = 0;
};

}  // namespace

std::unique_ptr<OutputFile> OutputFile::Create(const fs::path& output, const fs::path& input,
                                               bool inPlace, bool force) {
    struct stat status {};
    if (::stat(output.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            throw OutputError(output.string() + ": cannot examine it: " + Reason(errno));
        }
        return std::make_unique<ReplacedFile>(output, input, inPlace);
    }
    if (S_ISFIFO(status.st_mode) || S_ISCHR(status.st_mode)) {
        return std::make_unique<WrittenThrough>(output);
    }
    if (S_ISDIR(status.st_mode)) throw OutputError(output.string() + ": " + Reason(EISDIR));
    if (S_ISSOCK(status.st_mode)) {
        throw OutputError(output.string() +
                          ": is a socket; qlsign writes a regular file, a FIFO "
                          "or a character device");
    }
    if (S_ISBLK(status.st_mode)) {
        throw OutputError(output.string() +
                          ": is a block device; qlsign writes a regular file, a FIFO or a "
                          "character device");
    }
    if (!S_ISREG(status.st_mode)) {
        throw OutputError(output.string() + ": is not a regular file");
    }
    std::vector<std::string> notes;
    if (inPlace && status.st_nlink > 1) {
        const std::string links =
            std::to_string(status.st_nlink - 1) + " other link" + (status.st_nlink > 2 ? "s" : "");
        if (!force) {
            throw OutputError(output.string() + " has " + links +
                              " -- unchanged (--force signs this name, and the links keep the "
                              "old contents)");
        }
        notes.push_back(output.string() + ": its " + links +
                        (links.ends_with("s") ? " keep" : " keeps") + " the old contents");
    }
    std::unique_ptr<OutputFile> file = std::make_unique<ReplacedFile>(output, input, inPlace);
    file->notes_ = std::move(notes);
    return file;
}

void RemoveTemporaryOutputOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = RemoveTemporaryAndDie;
    ::sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace QLSign
