// qlsign sign writes files the way the tools release engineers already trust do, tried as a
// root signer over other users' files would meet them: owners and set-ID bits, hard links,
// devices and FIFOs as the output, interruptions, full disks, a full standard output, and
// keys that would prompt; and attacked by a second account (nobody, through setpriv) that
// plants links, renames files and adds hard links while root signs, or by a SIGKILL.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <pty.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace {

using namespace QLSignTest;
namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

struct SpawnOptions {
    SpawnOptions& As(uid_t value) {
        user = value;
        return *this;
    }
    SpawnOptions& Out(std::string path) {
        standardOutput = std::move(path);
        return *this;
    }
    SpawnOptions& Errors(std::string path) {
        errors = std::move(path);
        return *this;
    }
    SpawnOptions& FileSizeLimit(rlim_t bytes) {
        fileSizeLimit = bytes;
        return *this;
    }
    SpawnOptions& Umask(mode_t value) {
        umask = value;
        return *this;
    }
    // As on a file system without unnamed temporary files (O_TMPFILE gives EOPNOTSUPP) or
    // without an atomic exchange of two names (RENAME_EXCHANGE gives EINVAL), such as NFS.
    SpawnOptions& Without(bool unnamedFiles, bool exchange) {
        noUnnamedFiles = unnamedFiles;
        noExchange = exchange;
        return *this;
    }
    // As on a disk too full to hold another extended attribute (fsetxattr gives ENOSPC).
    SpawnOptions& NoRoomForAttributes() {
        noAttributeRoom = true;
        return *this;
    }
    std::optional<uid_t> user;            // run as this user (and nogroup) when set
    std::string standardOutput;           // a file for standard output; /dev/null when empty
    std::string errors;                   // a file for standard error; /dev/null when empty
    std::optional<rlim_t> fileSizeLimit;  // RLIMIT_FSIZE, with SIGXFSZ ignored
    std::optional<mode_t> umask;          // the umask it starts with, else the test's
    bool noUnnamedFiles = false;
    bool noExchange = false;
    bool noAttributeRoom = false;
};

// Gives the process, through a seccomp filter, the errors of a file system that lacks what
// `options` says. Returns false when the filter could not be set.
bool FilterFileSystemCalls(const SpawnOptions& options) {
    if (!options.noUnnamedFiles && !options.noExchange && !options.noAttributeRoom) return true;
    scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
    if (filter == nullptr) return false;
    bool made = true;
    if (options.noUnnamedFiles) {
        made = made && ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EOPNOTSUPP), SCMP_SYS(openat), 1,
                                          SCMP_A2(SCMP_CMP_MASKED_EQ, O_TMPFILE, O_TMPFILE)) == 0;
    }
    if (options.noExchange) {
        made = made && ::seccomp_rule_add(
                           filter, SCMP_ACT_ERRNO(EINVAL), SCMP_SYS(renameat2), 1,
                           SCMP_A4(SCMP_CMP_MASKED_EQ, RENAME_EXCHANGE, RENAME_EXCHANGE)) == 0;
    }
    if (options.noAttributeRoom) {
        made =
            made && ::seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSPC), SCMP_SYS(fsetxattr), 0) == 0;
    }
    made = made && ::seccomp_load(filter) == 0;
    ::seccomp_release(filter);
    return made;
}

// Starts the program `words` (found on PATH when it has no slash); standard input is /dev/null.
pid_t StartProgram(std::vector<std::string> words, const SpawnOptions& options = {}) {
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string out = options.standardOutput.empty() ? "/dev/null" : options.standardOutput;
    const std::string err = options.errors.empty() ? "/dev/null" : options.errors;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0) _exit(120);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        if (options.umask) ::umask(*options.umask);
        if (!FilterFileSystemCalls(options)) _exit(124);
        if (options.fileSizeLimit) {
            ::signal(SIGXFSZ, SIG_IGN);
            const struct rlimit limit { *options.fileSizeLimit, *options.fileSizeLimit };
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(121);
        }
        if (options.user) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 ||
                ::setuid(*options.user) != 0) {
                _exit(122);
            }
        }
        ::execvp(argv[0], argv.data());
        _exit(123);
    }
    return pid;
}

// Starts qlsign with `arguments`.
pid_t Start(const std::vector<std::string>& arguments, const SpawnOptions& options = {}) {
    std::vector<std::string> words{QLSIGN_TOOL};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return StartProgram(std::move(words), options);
}

int Finish(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

int ExitStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Text(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> Temporaries(const fs::path& directory) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.path().filename().string().find(".qlsign-") != std::string::npos) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// The size of the temporary file that process `pid` is writing in `folder`: an unnamed one
// (O_TMPFILE, which /proc shows as "FOLDER/#INODE (deleted)") or a named ".qlsign-" one; none
// while it has none open.
std::optional<off_t> TemporaryBeingWritten(pid_t pid, const fs::path& folder) {
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        const std::string target = fs::read_symlink(entry.path(), unreadable).string();
        const bool unnamed =
            target.starts_with(folder.string() + "/#") && target.ends_with(" (deleted)");
        const bool named = target.starts_with(folder.string() + "/.") &&
                           target.find(".qlsign-") != std::string::npos;
        struct stat status {};
        if ((unnamed || named) && ::stat(entry.path().c_str(), &status) == 0) {
            return status.st_size;
        }
    }
    return std::nullopt;
}

// Waits, a bounded time, until `pid` has written part of its temporary file in `folder`.
bool WaitUntilWriting(pid_t pid, const fs::path& folder) {
    for (int wait = 0; wait < 20000; ++wait) {
        if (const auto size = TemporaryBeingWritten(pid, folder); size && *size > 0) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

// What the second account does, as that account: `command`, run by sh as nobody.
int AsNobody(const std::string& command) {
    return ExitStatus(Finish(StartProgram(
        {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "sh", "-c", command})));
}

// The names in `folder`, sorted.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

bool Verifies(const fs::path& file) {
    const pid_t pid = Start({"verify", "-q", file.string()});
    return ExitStatus(Finish(pid)) == 0;
}

// Counts the opens of a file (for reading or writing, not O_PATH, which reaches no FIFO reader
// and no driver) while it lives.
class OpenWatch {
  public:
    explicit OpenWatch(const fs::path& file)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watched_(fd_ >= 0 && ::inotify_add_watch(fd_, file.c_str(), IN_OPEN) >= 0) {}
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool Watching() const { return watched_; }
    // The opens since the last call.
    int Opens() {
        int opens = 0;
        alignas(struct inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
                if ((event->mask & IN_OPEN) != 0) ++opens;
                at += static_cast<ssize_t>(sizeof *event + event->len);
            }
        }
        return opens;
    }

  private:
    int fd_;
    bool watched_;
};

// Runs qlsign with `arguments` for at most `seconds`; a run that takes longer is killed, and
// gives -2. Returns its exit status.
int RunBounded(const std::vector<std::string>& arguments, const SpawnOptions& options,
               int seconds = 20) {
    const pid_t pid = Start(arguments, options);
    for (int wait = 0; wait < seconds * 100; ++wait) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return ExitStatus(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    Finish(pid);
    return -2;
}

class SafeOutput : public testing::Test {
  protected:
    void SetUp() override {
        // Readable by the unprivileged signer of the tests that run as another user, and by
        // no one else (qlsign warns of a private key that others may read).
        fs::permissions(dir_.Path(), fs::perms::all);
        key_ = dir_.Path() / "key.pem";
        fs::copy_file(QLSIGN_TEST_PRIVATE_KEY, key_);
        fs::permissions(key_, fs::perms::owner_read | fs::perms::owner_write);
        if (Root()) {
            ASSERT_EQ(::chown(key_.c_str(), kNobody, kNogroup), 0);
        }
    }

    fs::path Plain(const std::string& name, std::size_t size = 4000) {
        return dir_.Write(name, Content(size));
    }

    int Sign(std::vector<std::string> arguments, const SpawnOptions& options = {}) {
        arguments.insert(arguments.begin(), {"sign", "-k", key_.string()});
        return Finish(Start(arguments, options));
    }

    static bool Root() { return ::geteuid() == 0; }

    TestSupport::TempDirectory dir_;
    fs::path key_;
};

TEST_F(SafeOutput, InPlaceSigningKeepsOwnerGroupModeAndAttributes) {
    if (!Root()) GTEST_SKIP() << "needs root, as a release pipeline runs it";
    for (const mode_t mode : {04755u, 02755u, 0755u, 0640u}) {
        SCOPED_TRACE(std::to_string(mode));
        const fs::path file = Plain("owned-" + std::to_string(mode));
        ASSERT_EQ(::chown(file.c_str(), kNobody, kNogroup), 0);
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        const bool attributes = ::setxattr(file.c_str(), "user.origin", "build 7", 7, 0) == 0;
        const std::string errors = (dir_.Path() / "errors").string();
        EXPECT_EQ(ExitStatus(Sign({file.string()}, SpawnOptions().Errors(errors))), 0)
            << Text(errors);
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, kNobody);
        EXPECT_EQ(after.st_gid, kNogroup);
        EXPECT_EQ(after.st_mode & 07777, mode);
        if (attributes) {
            char value[16] = {};
            EXPECT_EQ(::getxattr(file.c_str(), "user.origin", value, sizeof value), 7);
            EXPECT_STREQ(value, "build 7");
        }
        EXPECT_TRUE(Verifies(file));
        EXPECT_EQ(Text(errors), "");
    }
}

// A file that root signs in place whose ACL lets one other account (nobody) write it and its
// owning group nothing, on a disk with no room left for extended attributes: the file with the
// mode alone would give that group what the ACL's mask allows.
TEST_F(SafeOutput, AnAclThatCannotBeKeptLeavesTheFileAsItIs) {
    if (!Root()) GTEST_SKIP() << "needs root, as a release pipeline runs it";
    const fs::path file = Plain("shared");
    ASSERT_EQ(::chown(file.c_str(), 0, kNogroup), 0);
    // user::rw- user:nobody:rw- group::--- mask::rw- other::---
    struct Entry {
        std::uint16_t tag, permissions;
        std::uint32_t id;
    };
    const Entry entries[] = {
        {0x01, 6, ~0u}, {0x02, 6, kNobody}, {0x04, 0, ~0u}, {0x10, 6, ~0u}, {0x20, 0, ~0u}};
    std::string acl(4, '\0');
    acl[0] = 2;  // the version, little-endian
    for (const Entry& entry : entries) {
        acl.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    }
    if (::setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    }
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    ASSERT_EQ(before.st_mode & 0777, 0660u) << "the mask is not the mode's group bits";
    const Bytes contents = ReadAll(file);

    const std::string errors = (dir_.Path() / "errors").string();
    EXPECT_EQ(
        ExitStatus(Sign({file.string()}, SpawnOptions().NoRoomForAttributes().Errors(errors))), 1);
    EXPECT_EQ(Text(errors), "qlsign: " + file.string() +
                                ": cannot keep its ACL (system.posix_acl_access): " +
                                std::strerror(ENOSPC) + "; left as it is\n");
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
    EXPECT_EQ(ReadAll(file), contents);
    EXPECT_EQ(::getxattr(file.c_str(), "system.posix_acl_access", nullptr, 0),
              static_cast<ssize_t>(acl.size()));
    EXPECT_TRUE(Temporaries(dir_.Path()).empty());
}

// An unprivileged signer who may write the folder but cannot give the new file the old one's
// owner: the file would otherwise become a set-ID program of the signer.
TEST_F(SafeOutput, AnOwnerThatCannotBeKeptClearsTheSetIdBitsAndSaysSo) {
    if (!Root()) GTEST_SKIP() << "needs root to sign as another user";
    for (const mode_t mode : {04755u, 02755u}) {
        SCOPED_TRACE(std::to_string(mode));
        const fs::path file = Plain("rootfile-" + std::to_string(mode));
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        const std::string errors = (dir_.Path() / "errors").string();
        EXPECT_EQ(ExitStatus(Sign({file.string()}, SpawnOptions().As(kNobody).Errors(errors))), 0)
            << Text(errors);
        struct stat after {};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_uid, kNobody);
        EXPECT_EQ(after.st_mode & 07777, mode & 0777) << "the set-ID bits stayed";
        EXPECT_NE(Text(errors).find(file.string() + ": cannot keep its owner and group (uid 0, "
                                                    "gid 0)"),
                  std::string::npos)
            << Text(errors);
        EXPECT_NE(Text(errors).find("set-user-ID and set-group-ID bits are cleared"),
                  std::string::npos);
    }
}

TEST_F(SafeOutput, AFileWithOtherHardLinksIsRefusedUnlessForced) {
    const fs::path file = Plain("linked");
    const fs::path link = dir_.Path() / "link";
    fs::create_hard_link(file, link);
    const Bytes before = ReadAll(file);
    const std::string errors = (dir_.Path() / "errors").string();
    EXPECT_EQ(ExitStatus(Sign({file.string()}, SpawnOptions().Errors(errors))), 1);
    EXPECT_NE(Text(errors).find(file.string() + " has 1 other link -- unchanged"),
              std::string::npos)
        << Text(errors);
    EXPECT_EQ(ReadAll(file), before);
    EXPECT_TRUE(Temporaries(dir_.Path()).empty());

    EXPECT_EQ(ExitStatus(Sign({"--force", file.string()}, SpawnOptions().Errors(errors))), 0);
    EXPECT_NE(Text(errors).find(file.string() + ": its 1 other link keeps the old contents"),
              std::string::npos)
        << Text(errors);
    EXPECT_TRUE(Verifies(file));
    EXPECT_EQ(ReadAll(link), before);
}

TEST_F(SafeOutput, AFifoOrCharacterDeviceIsWrittenThroughAndNothingElseIsReplaced) {
    const fs::path input = Plain("input");
    const fs::path fifo = dir_.Path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path received = dir_.Path() / "received";
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        std::ofstream(received, std::ios::binary) << in.rdbuf();
    });
    EXPECT_EQ(ExitStatus(Sign({"-o", fifo.string(), input.string()})), 0);
    reader.join();
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    EXPECT_TRUE(Verifies(received));

    if (Root()) {
        // A private twin of /dev/null, never the system's own.
        const fs::path device = dir_.Path() / "null";
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
        EXPECT_EQ(ExitStatus(Sign({"-o", device.string(), input.string()})), 0);
        EXPECT_TRUE(fs::is_character_file(fs::symlink_status(device)));
    }

    const fs::path folder = dir_.Path() / "folder";
    fs::create_directory(folder);
    const std::string errors = (dir_.Path() / "errors").string();
    EXPECT_EQ(
        ExitStatus(Sign({"-o", folder.string(), input.string()}, SpawnOptions().Errors(errors))),
        1);
    EXPECT_EQ(Text(errors), "qlsign: " + folder.string() + ": Is a directory\n");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(Temporaries(dir_.Path()).empty());

    // The output's own name and the system's reason, never a temporary name.
    const fs::path missing = dir_.Path() / "missing" / "out";
    EXPECT_EQ(
        ExitStatus(Sign({"-o", missing.string(), input.string()}, SpawnOptions().Errors(errors))),
        1);
    EXPECT_EQ(Text(errors), "qlsign: " + missing.string() + ": cannot create a file in " +
                                missing.parent_path().string() + ": No such file or directory\n");
}

// The second account puts a FIFO where root will write a file only root may read, and waits at
// the other end of it. Written through only where a link there would be followed: else the
// signed file would go to that account (and the signer hang on a FIFO nobody reads).
TEST_F(SafeOutput, AFifoOfAnotherUserInAFolderOthersCanWriteIsNotWrittenThrough) {
    if (!Root()) GTEST_SKIP() << "needs root, to sign as root and plant a FIFO as nobody";
    const fs::path input = Plain("private");
    ASSERT_EQ(::chmod(input.c_str(), 0600), 0);
    struct Case {
        const char* name;
        mode_t folderMode;
        bool written;
    };
    const Case cases[] = {
        {"sticky folder", 01777, false},
        {"open folder", 0777, false},
        {"folder of the FIFO's owner", 0755, true},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_.Path() / ("shared" + std::to_string(number++));
        fs::create_directory(folder);
        if (c.written) {
            ASSERT_EQ(::chown(folder.c_str(), kNobody, kNogroup), 0);
        }
        ASSERT_EQ(::chmod(folder.c_str(), c.folderMode), 0);
        const fs::path fifo = folder / "out";
        const fs::path stolen = folder / "stolen";
        ASSERT_EQ(AsNobody("mkfifo " + Quoted(fifo) + " && : > " + Quoted(stolen)), 0);
        const pid_t reader =
            StartProgram({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "sh",
                          "-c", "exec cat " + Quoted(fifo) + " > " + Quoted(stolen)});
        // Held open for writing from the moment the reader has it, so that it reads to the end.
        int held = -1;
        for (int wait = 0; wait < 20000 && held < 0; ++wait) {
            held = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (held < 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        struct stat planted {};
        ASSERT_EQ(::lstat(fifo.c_str(), &planted), 0);
        const std::string errors = (dir_.Path() / "errors").string();
        const int status = held >= 0 ? ExitStatus(Sign({"-o", fifo.string(), input.string()},
                                                       SpawnOptions().Errors(errors)))
                                     : -1;
        if (held >= 0) ::close(held);
        if (held < 0) ::kill(reader, SIGKILL);
        Finish(reader);
        ASSERT_GE(held, 0) << "the reader never opened the FIFO";
        ASSERT_TRUE(S_ISFIFO(planted.st_mode));
        ASSERT_EQ(planted.st_uid, kNobody);

        if (c.written) {
            EXPECT_EQ(status, 0) << Text(errors);
            EXPECT_TRUE(Verifies(stolen));
            continue;
        }
        EXPECT_EQ(status, 1);
        EXPECT_EQ(Text(errors), "qlsign: " + fifo.string() +
                                    ": a FIFO owned by uid 65534 in a folder others can write; "
                                    "not written\n");
        EXPECT_EQ(fs::file_size(stolen), 0u) << "the signed file reached the other account";
        EXPECT_TRUE(fs::is_fifo(fs::symlink_status(fifo)));
    }
}

// Interrupted while it writes a large file: no temporary file is left, the input is untouched,
// and the process ends with the signal.
TEST_F(SafeOutput, AnInterruptionLeavesNoTemporaryFileAndTheInputUntouched) {
    const fs::path input = dir_.Path() / "large";
    {
        std::ofstream out(input, std::ios::binary);
        out << "large input";
    }
    fs::resize_file(input, std::uintmax_t{512} << 20);
    const auto size = fs::file_size(input);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const pid_t pid = Start({"sign", "-k", key_.string(), input.string()});
        const bool writing = WaitUntilWriting(pid, dir_.Path());
        ::kill(pid, signal);
        const int status = Finish(pid);
        ASSERT_TRUE(writing) << "it never started writing";
        ASSERT_TRUE(WIFSIGNALED(status)) << "it finished before the signal";
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_TRUE(Temporaries(dir_.Path()).empty());
        EXPECT_EQ(fs::file_size(input), size);
        std::ifstream in(input, std::ios::binary);
        std::string start(11, '\0');
        in.read(start.data(), 11);
        EXPECT_EQ(start, "large input");
    }
}

// A disk that fills up (here: a file-size limit) fails the write, names the output and the
// reason, and removes the temporary file.
TEST_F(SafeOutput, AFailedWriteRemovesTheTemporaryFile) {
    const fs::path input = Plain("input", 200000);
    const Bytes before = ReadAll(input);
    const std::string errors = (dir_.Path() / "errors").string();
    EXPECT_EQ(
        ExitStatus(Sign({input.string()}, SpawnOptions().FileSizeLimit(65536).Errors(errors))), 1);
    EXPECT_EQ(Text(errors),
              "qlsign: " + input.string() + ": cannot write: " + std::strerror(EFBIG) + "\n");
    EXPECT_TRUE(Temporaries(dir_.Path()).empty());
    EXPECT_EQ(ReadAll(input), before);
}

TEST_F(SafeOutput, OutputThatNeverReachesStandardOutputFailsEveryCommand) {
    const fs::path file = dir_.Write("signed", QLSignTest::Sign(Content(3000)));
    const std::vector<std::vector<std::string>> commands = {
        {"verify", file.string()},
        {"verify", "--json", file.string()},
        {"inspect", file.string()},
        {"inspect", "--json", file.string()},
        {"--version"},
        {"help"},
        {"help", "sign"},
        {"sign", "-k", key_.string(), "-o", "-", file.string(), "--replace"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command.front() + (command.size() > 1 ? " " + command[1] : ""));
        const std::string errors = (dir_.Path() / "errors").string();
        const int status = Finish(Start(command, SpawnOptions().Out("/dev/full").Errors(errors)));
        EXPECT_EQ(ExitStatus(status), 2) << Text(errors);
        EXPECT_NE(Text(errors).find("write error: No space left on device"), std::string::npos)
            << Text(errors);
    }
}

// A pass phrase is never asked for, even with a terminal to ask on.
TEST_F(SafeOutput, AnEncryptedKeyIsRefusedAtOnceWithATerminalAttached) {
    const fs::path encrypted = dir_.Path() / "encrypted.pem";
    {
        EVP_PKEY* key = EVP_RSA_gen(2048);
        ASSERT_NE(key, nullptr);
        FILE* out = std::fopen(encrypted.c_str(), "w");
        ASSERT_NE(out, nullptr);
        char phrase[] = "secret";
        ASSERT_EQ(PEM_write_PrivateKey(out, key, EVP_aes_256_cbc(), nullptr, 0, nullptr, phrase),
                  1);
        std::fclose(out);
        EVP_PKEY_free(key);
    }
    const fs::path file = dir_.Write("signed", QLSignTest::Sign(Content(3000)));
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"verify", "-p", encrypted.string(), file.string()},
          {"inspect", "-p", encrypted.string(), file.string()},
          {"sign", "-k", encrypted.string(), "-o", (dir_.Path() / "out").string(),
           file.string()}}) {
        SCOPED_TRACE(command.front());
        std::vector<std::string> words{QLSIGN_TOOL};
        words.insert(words.end(), command.begin(), command.end());
        std::vector<char*> argv;
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        int terminal = -1;
        const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::execv(argv[0], argv.data());
            _exit(123);
        }
        std::string seen;
        int status = 0;
        bool ended = false;
        for (int wait = 0; wait < 100 && !ended; ++wait) {
            char buffer[512];
            ::fcntl(terminal, F_SETFL, O_NONBLOCK);
            const ssize_t got = ::read(terminal, buffer, sizeof buffer);
            if (got > 0) seen.append(buffer, static_cast<std::size_t>(got));
            ended = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        for (char buffer[512]; true;) {
            const ssize_t got = ::read(terminal, buffer, sizeof buffer);
            if (got <= 0) break;
            seen.append(buffer, static_cast<std::size_t>(got));
        }
        ::close(terminal);
        ASSERT_TRUE(ended) << "it waited at the terminal: " << seen;
        EXPECT_EQ(ExitStatus(status), 2) << seen;
        EXPECT_NE(seen.find(encrypted.string() + ": the "), std::string::npos) << seen;
        EXPECT_NE(seen.find("encrypted keys are not supported"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("pass phrase"), std::string::npos) << seen;
    }
}

// The second account plants a symbolic link where root will write: as the output, as the file
// signed in place, or as a folder on the way. Followed only where the kernel's
// fs.protected_symlinks rule would follow it (whatever that setting is here, since qlsign follows
// links itself): a link of the signer or of the folder's owner, or in a folder that is neither
// sticky nor writable by others.
TEST_F(SafeOutput, ALinkOfAnotherUserIsFollowedOnlyWhereTheKernelWouldFollowIt) {
    if (!Root()) GTEST_SKIP() << "needs root, to sign as root and plant links as nobody";
    enum class Via { Output, InPlace, Folder };
    struct Case {
        const char* name;
        mode_t folderMode;
        bool folderOfNobody;  // else root's
        bool linkOfNobody;    // else root's
        Via via;
        bool targetExists;
        bool followed;
    };
    const Case cases[] = {
        {"sticky folder, -o, existing file", 01777, false, true, Via::Output, true, false},
        {"sticky folder, -o, new file", 01777, false, true, Via::Output, false, false},
        {"open folder, -o, existing file", 0777, false, true, Via::Output, true, false},
        {"open folder, -o, new file", 0777, false, true, Via::Output, false, false},
        {"sticky folder, in place", 01777, false, true, Via::InPlace, true, false},
        {"sticky folder, a folder on the way", 01777, false, true, Via::Folder, false, false},
        {"sticky folder, root's own link", 01777, false, false, Via::Output, true, true},
        {"sticky folder of the link's owner", 01777, true, true, Via::Output, true, true},
        {"private folder of the link's owner", 0755, true, true, Via::InPlace, true, true},
    };
    const Bytes input = Content(5000);
    const fs::path in = dir_.Write("input", input);
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = dir_.Path() / ("case" + std::to_string(number++));
        const fs::path open = base / "open";
        const fs::path closed = base / "root-only";
        fs::create_directories(open);
        fs::create_directories(closed);
        ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
        ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
        if (c.folderOfNobody) {
            ASSERT_EQ(::chown(open.c_str(), kNobody, kNogroup), 0);
        }
        ASSERT_EQ(::chmod(open.c_str(), c.folderMode), 0);
        const fs::path target = closed / "file";
        const Bytes rootOnly = c.via == Via::InPlace ? input : Content(300, 7);
        if (c.targetExists) {
            dir_.Write(target.lexically_relative(dir_.Path()), rootOnly);
            ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
        }
        const fs::path link = open / "out";
        const fs::path pointsTo = c.via == Via::Folder ? closed : target;
        const std::string plant = "ln -s " + Quoted(pointsTo) + " " + Quoted(link);
        if (c.linkOfNobody) {
            ASSERT_EQ(AsNobody(plant), 0);
        } else {
            fs::create_symlink(pointsTo, link);
        }
        // The attack is set: the link is there, and its owner is who the case says.
        struct stat planted {};
        ASSERT_EQ(::lstat(link.c_str(), &planted), 0);
        ASSERT_TRUE(S_ISLNK(planted.st_mode));
        ASSERT_EQ(planted.st_uid, c.linkOfNobody ? kNobody : 0u);

        const fs::path named = c.via == Via::Folder ? link / "file" : link;
        std::vector<std::string> arguments;
        if (c.via == Via::InPlace) {
            arguments = {named.string()};
        } else {
            arguments = {"-o", named.string(), in.string()};
        }
        const std::string errors = (dir_.Path() / "errors").string();
        const int status = ExitStatus(Sign(arguments, SpawnOptions().Errors(errors)));
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
        EXPECT_EQ(fs::read_symlink(link), pointsTo);
        if (c.followed) {
            EXPECT_EQ(status, 0) << Text(errors);
            EXPECT_TRUE(Verifies(target));
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(Text(errors), "qlsign: " + link.string() +
                                        ": a symbolic link owned by uid 65534 in a folder "
                                        "others can write; not followed\n");
            if (c.targetExists) {
                EXPECT_EQ(ReadAll(target), rootOnly) << "root's file was written through the link";
            } else {
                EXPECT_FALSE(fs::exists(fs::symlink_status(target)))
                    << "a file was made in root's folder through the link";
            }
        }
        EXPECT_EQ(Names(closed).size(), c.targetExists || c.followed ? 1u : 0u);
        EXPECT_TRUE(Temporaries(open).empty());
        EXPECT_TRUE(Temporaries(closed).empty());
    }
}

// The second account plants a symbolic link as the file that root signs, leading to a file only
// root may read: the link is refused before anything it leads to is opened, whether the file is
// signed in place, to another file, to standard output, named by a list or checked by
// --skip-signed, or is a folder on the way to the files that manifest lists. Links of root or of
// the folder's owner, or in a folder that is neither sticky nor writable by others, are followed as
// the kernel's fs.protected_symlinks rule follows them.
TEST_F(SafeOutput, ALinkOfAnotherUserAsTheFileSignedIsNotFollowed) {
    if (!Root()) GTEST_SKIP() << "needs root, to sign as root and plant links as nobody";
    enum class Way { InPlace, Output, StandardOutput, List, SkipSigned, Manifest };
    struct Case {
        const char* name;
        mode_t folderMode;
        bool folderOfNobody;  // else root's
        bool linkOfNobody;    // else root's
        Way way;
        bool followed;
    };
    const Case cases[] = {
        {"sticky folder, in place", 01777, false, true, Way::InPlace, false},
        {"open folder, in place", 0777, false, true, Way::InPlace, false},
        {"sticky folder, -o FILE", 01777, false, true, Way::Output, false},
        {"open folder, -o -", 0777, false, true, Way::StandardOutput, false},
        {"sticky folder, --files-from", 01777, false, true, Way::List, false},
        {"sticky folder, --skip-signed", 01777, false, true, Way::SkipSigned, false},
        {"sticky folder, manifest -r through it", 01777, false, true, Way::Manifest, false},
        {"sticky folder, root's own link, in place", 01777, false, false, Way::InPlace, true},
        {"sticky folder, root's own link, -o FILE", 01777, false, false, Way::Output, true},
        {"sticky folder, root's own link, manifest -r", 01777, false, false, Way::Manifest, true},
        {"sticky folder of the link's owner, -o FILE", 01777, true, true, Way::Output, true},
        {"private folder of the link's owner, in place", 0755, true, true, Way::InPlace, true},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path base = dir_.Path() / ("case" + std::to_string(number++));
        const fs::path open = base / "open";
        const fs::path closed = base / "root-only";
        fs::create_directories(open);
        fs::create_directories(closed);
        ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
        if (c.folderOfNobody) {
            ASSERT_EQ(::chown(open.c_str(), kNobody, kNogroup), 0);
        }
        ASSERT_EQ(::chmod(open.c_str(), c.folderMode), 0);
        const fs::path target = closed / "secret";
        const Bytes secret = Content(3000, 11);
        dir_.Write(target.lexically_relative(dir_.Path()), secret);
        ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        const fs::path link = open / "release.bin";
        // manifest -r lists no link of the tree, so the link is the tree's folder.
        const fs::path leadsTo = c.way == Way::Manifest ? closed : target;
        const std::string plant = "ln -s " + Quoted(leadsTo) + " " + Quoted(link);
        if (c.linkOfNobody) {
            ASSERT_EQ(AsNobody(plant), 0);
        } else {
            fs::create_symlink(leadsTo, link);
        }
        struct stat planted {};
        ASSERT_EQ(::lstat(link.c_str(), &planted), 0);
        ASSERT_TRUE(S_ISLNK(planted.st_mode));
        ASSERT_EQ(planted.st_uid, c.linkOfNobody ? kNobody : 0u);

        const fs::path out = base / "out";
        const fs::path list = base / "list";
        const fs::path manifest = base / "manifest";
        std::vector<std::string> arguments;
        switch (c.way) {
            case Way::InPlace:
                arguments = {link.string()};
                break;
            case Way::Output:
                arguments = {"-o", out.string(), link.string()};
                break;
            case Way::StandardOutput:
                arguments = {"-o", "-", link.string()};
                break;
            case Way::List:
                std::ofstream(list) << link.string() << "\n";
                arguments = {"--files-from", list.string()};
                break;
            case Way::SkipSigned:
                arguments = {"--skip-signed", link.string()};
                break;
            case Way::Manifest:
                arguments = {"manifest",        "-k", key_.string(),      "-o",
                             manifest.string(), "-r", link.string() + "/"};
                break;
        }
        OpenWatch watch(target);
        ASSERT_TRUE(watch.Watching());
        const std::string errors = (dir_.Path() / "errors").string();
        const SpawnOptions options = SpawnOptions().Out(out.string()).Errors(errors);
        const int status = ExitStatus(c.way == Way::Manifest ? Finish(Start(arguments, options))
                                                             : Sign(arguments, options));
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
        EXPECT_EQ(fs::read_symlink(link), leadsTo);
        if (c.followed) {
            EXPECT_EQ(status, 0) << Text(errors);
            EXPECT_TRUE(Verifies(c.way == Way::InPlace    ? target
                                 : c.way == Way::Manifest ? manifest
                                                          : out));
            continue;
        }
        const int opens = watch.Opens();
        const std::string refusal = "qlsign: " + link.string() +
                                    ": a symbolic link owned by uid 65534 in a folder others "
                                    "can write; not followed\n";
        EXPECT_EQ(status, c.way == Way::StandardOutput ? 2 : 1);
        if (c.way == Way::Manifest) {
            EXPECT_EQ(Text(errors), refusal + "qlsign: " + manifest.string() +
                                        ": not written: the tree could not be read whole\n");
            EXPECT_FALSE(fs::exists(manifest));
        } else if (c.way == Way::List) {
            EXPECT_EQ(Text(errors).substr(0, refusal.size()), refusal);
        } else {
            EXPECT_EQ(Text(errors), refusal);
        }
        EXPECT_EQ(opens, 0) << "root's file was opened through the link";
        EXPECT_EQ(ReadAll(target), secret);
        EXPECT_EQ(fs::file_size(out), 0u) << "root's file was signed through the link";
        EXPECT_TRUE(Temporaries(open).empty());
    }
}

// A FIFO or a device as the file to sign, verify or inspect: refused by name, with no wait for
// a FIFO's writer. Signing opens neither for reading (a device's driver never sees an open, a
// writer waiting on the FIFO stays waiting); verify and inspect open without blocking.
TEST_F(SafeOutput, AFifoOrDeviceAsTheInputIsRefusedByNameWithoutWaiting) {
    const fs::path fifo = dir_.Path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<fs::path> inputs{fifo};
    if (Root()) {
        // A private twin of /dev/null, never the system's own.
        const fs::path device = dir_.Path() / "null";
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0);
        inputs.push_back(device);
        // And the same reached through root's own link, which is followed.
        const fs::path link = dir_.Path() / "link-to-fifo";
        fs::create_symlink(fifo, link);
        inputs.push_back(link);
    }
    const fs::path out = dir_.Path() / "out";
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.string());
        struct Run {
            std::vector<std::string> arguments;
            int status;
            bool opens;  // may open it (without blocking) to find what it is
        };
        const Run runs[] = {
            {{"sign", "-k", key_.string(), input.string()}, 1, false},
            {{"sign", "-k", key_.string(), "-o", out.string(), input.string()}, 1, false},
            {{"sign", "-k", key_.string(), "-o", "-", input.string()}, 2, false},
            {{"sign", "-k", key_.string(), "-r", "--skip-signed", input.string()}, 1, false},
            {{"verify", input.string()}, 1, true},
            {{"inspect", input.string()}, 1, true},
        };
        for (const Run& run : runs) {
            SCOPED_TRACE(run.arguments[0] + " " + run.arguments[run.arguments.size() - 2]);
            OpenWatch watch(input);
            ASSERT_TRUE(watch.Watching());
            const std::string errors = (dir_.Path() / "errors").string();
            const int status = RunBounded(run.arguments, SpawnOptions().Errors(errors));
            ASSERT_NE(status, -2) << "it waited on " << input;
            EXPECT_EQ(status, run.status) << Text(errors);
            EXPECT_NE(Text(errors).find("qlsign: " + input.string() + ": not a regular file\n"),
                      std::string::npos)
                << Text(errors);
            if (!run.opens) {
                EXPECT_EQ(watch.Opens(), 0) << "signing opened it for reading";
            }
            EXPECT_FALSE(fs::exists(out));
            EXPECT_TRUE(Temporaries(dir_.Path()).empty());
        }
    }
}

// The second account exchanges its file and a FIFO of its own under the name, again and again,
// while root signs it or lists it in a manifest: what the name leads to when it is looked at is
// what is read, so the FIFO is never opened (an open would release a writer waiting on it or,
// without O_NONBLOCK, hang root until one comes). verify and verify --manifest, which may open
// it, never wait on it either.
TEST_F(SafeOutput, AFifoSwappedInWhileTheInputIsOpenedIsNeverOpened) {
    if (!Root()) GTEST_SKIP() << "needs root, to sign as root in a folder of nobody's";
    const fs::path folder = dir_.Path() / "theirs";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNogroup), 0);
    const fs::path file = folder / "release.bin";
    const fs::path fifo = folder / "fifo";
    ASSERT_EQ(AsNobody("head -c 3000 /dev/zero > " + Quoted(file) + " && mkfifo " + Quoted(fifo)),
              0);
    const fs::path out = dir_.Path() / "out";
    const fs::path manifest = dir_.Path() / "manifest";
    ASSERT_EQ(RunBounded(
                  {"manifest", "-k", key_.string(), "-o", manifest.string(), "-r", folder.string()},
                  SpawnOptions()),
              0);
    OpenWatch watch(fifo);
    ASSERT_TRUE(watch.Watching());
    const pid_t swapper = ::fork();
    if (swapper == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0) {
            _exit(122);
        }
        for (;;) {
            ::syscall(SYS_renameat2, AT_FDCWD, file.c_str(), AT_FDCWD, fifo.c_str(),
                      RENAME_EXCHANGE);
        }
    }
    ASSERT_GT(swapper, 0);
    struct Run {
        std::vector<std::string> arguments;
        bool mayOpen;  // to see what it is, without waiting
    };
    const Run runs[] = {
        {{"sign", "-k", key_.string(), "-o", out.string(), file.string()}, false},
        {{"manifest", "-k", key_.string(), "-o", out.string(), "-r", folder.string()}, false},
        {{"verify", file.string()}, true},
        {{"verify", "--manifest", manifest.string(), "-r", folder.string()}, true},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.arguments[0] + " " + run.arguments[1]);
        watch.Opens();
        int hung = 0;
        for (int round = 0; round < 100 && hung == 0; ++round) {
            if (RunBounded(run.arguments, SpawnOptions(), 5) == -2) ++hung;
            fs::remove(out);
        }
        EXPECT_EQ(hung, 0) << "root waited on the other account's FIFO";
        if (!run.mayOpen) {
            EXPECT_EQ(watch.Opens(), 0) << "root opened the other account's FIFO";
        }
    }
    ::kill(swapper, SIGKILL);
    Finish(swapper);
}

// Standard output under any of its names, whether it is a file or a pipe: written through.
TEST_F(SafeOutput, StandardOutputByAnyNameIsWrittenThrough) {
    const fs::path input = Plain("input");
    const fs::path received = dir_.Path() / "received";
    for (const std::string name : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        fs::remove(received);
        EXPECT_EQ(ExitStatus(Sign({"-o", name, input.string()}, SpawnOptions().Out(received))), 0);
        EXPECT_TRUE(Verifies(received));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(received)));

        fs::remove(received);
        const std::string pipeline = std::string(QLSIGN_TOOL) + " sign -k " + Quoted(key_) +
                                     " -o " + name + " " + Quoted(input) + " | cat > " +
                                     Quoted(received);
        EXPECT_EQ(ExitStatus(Finish(StartProgram({"sh", "-c", pipeline}))), 0);
        EXPECT_TRUE(Verifies(received));
    }
    EXPECT_TRUE(Temporaries(dir_.Path()).empty());
}

// Another user's set-user-ID input, signed by root to a new output (or over an existing one):
// the output gets the input's mode less the set-ID bits and the umask, as cp gives it, and
// qlsign says when it dropped bits.
TEST_F(SafeOutput, ANewOutputGetsNoSetIdBitsAndTheUmaskApplies) {
    if (!Root()) GTEST_SKIP() << "needs root, to sign another user's file as root";
    struct Case {
        mode_t input;
        mode_t umask;
        mode_t output;
    };
    const Case cases[] = {
        {04755, 022, 0755}, {02755, 022, 0755}, {06750, 027, 0750},
        {0644, 022, 0644},  {0777, 027, 0750},
    };
    for (const bool existing : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.input) + (existing ? " over an existing file" : ""));
            const fs::path input = Plain("input");
            ASSERT_EQ(::chown(input.c_str(), kNobody, kNogroup), 0);
            ASSERT_EQ(::chmod(input.c_str(), c.input), 0);
            const fs::path output = dir_.Path() / "output";
            fs::remove(output);
            if (existing) dir_.Write("output", Content(10, 3));
            const std::string errors = (dir_.Path() / "errors").string();
            EXPECT_EQ(ExitStatus(Sign({"-o", output.string(), input.string()},
                                      SpawnOptions().Umask(c.umask).Errors(errors))),
                      0)
                << Text(errors);
            struct stat made {};
            ASSERT_EQ(::stat(output.c_str(), &made), 0);
            EXPECT_EQ(made.st_mode & 07777, c.output);
            EXPECT_EQ(made.st_uid, 0u);
            char input_mode[8];
            std::snprintf(input_mode, sizeof input_mode, "%04o", static_cast<unsigned>(c.input));
            char output_mode[8];
            std::snprintf(output_mode, sizeof output_mode, "%04o", static_cast<unsigned>(c.output));
            EXPECT_EQ(Text(errors),
                      (c.input & 06000) != 0
                          ? "qlsign: " + output.string() +
                                ": a new file gets no set-user-ID or set-group-ID bits: mode " +
                                output_mode + ", where " + input.string() + " has " + input_mode +
                                "\n"
                          : std::string());
            EXPECT_TRUE(Verifies(output));
        }
    }
}

// While root signs the second account's file in place (or writes over a file of that account
// with -o), that account swaps what the file's name leads to: a link to a root set-user-ID
// program, another file of its own, or a new hard link. qlsign is held still (SIGSTOP) at the
// moment it writes, so that the account acts in that window every time. The file replaced must be
// the one that was read, with the link count it had: else the names are put back, nothing changes,
// and the failure names the file.
TEST_F(SafeOutput, TheFileReplacedIsTheOneThatWasReadOrExamined) {
    if (!Root()) GTEST_SKIP() << "needs root, to sign as root and attack as nobody";
    const fs::path closed = dir_.Path() / "root-only";
    fs::create_directory(closed);
    ASSERT_EQ(::chmod(closed.c_str(), 0755), 0);
    const fs::path program = dir_.Write("root-only/program", Content(2000, 9));
    ASSERT_EQ(::chmod(program.c_str(), 04755), 0);
    const Bytes programBytes = ReadAll(program);
    const fs::path rootInput = dir_.Path() / "root-input";
    std::ofstream(rootInput, std::ios::binary) << "root's input";
    fs::resize_file(rootInput, std::uintmax_t{64} << 20);
    struct Case {
        const char* attack;
        std::string command;  // {IN}: the file attacked, {FOLDER}: its folder
        const char* reason;
        bool output = false;  // root signs its own input with -o {IN}, else {IN} in place
        bool absent = false;  // {IN} does not exist when signing starts
    };
    const Case cases[] = {
        {"renames a link to a root set-user-ID program over its input",
         "ln -s " + Quoted(program) + " {FOLDER}/l && mv -fT {FOLDER}/l {IN}",
         "was replaced by another file while it was being signed; left as it is"},
        {"renames another file of its own over its input",
         "echo other > {FOLDER}/o && mv -fT {FOLDER}/o {IN}",
         "was replaced by another file while it was being signed; left as it is"},
        {"adds a hard link to its input", "ln {IN} {FOLDER}/keep",
         "its link count changed from 1 to 2 while it was being signed; left as it is"},
        {"renames a link to a root set-user-ID program over the output",
         "ln -s " + Quoted(program) + " {FOLDER}/l && mv -fT {FOLDER}/l {IN}",
         "was replaced by another file while it was being signed; left as it is", true},
        {"puts a link to a root set-user-ID program where the new output goes",
         "ln -s " + Quoted(program) + " {IN}", "appeared while it was being signed; left as it is",
         true, true},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attack);
        const fs::path folder = dir_.Path() / ("user" + std::to_string(number++));
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNogroup), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        const fs::path in = folder / "input";
        if (!c.absent) {
            ASSERT_EQ(AsNobody("echo mine > " + Quoted(in) +
                               (c.output ? "" : " && truncate -s 64M " + Quoted(in))),
                      0);
        }
        std::string command = c.command;
        for (const auto& [word, path] :
             {std::pair{std::string("{FOLDER}"), folder}, std::pair{std::string("{IN}"), in}}) {
            for (std::size_t at; (at = command.find(word)) != std::string::npos;) {
                command.replace(at, word.size(), Quoted(path));
            }
        }
        struct stat before {};
        ASSERT_EQ(::lstat(in.c_str(), &before) == 0, !c.absent);

        const std::string errors = (dir_.Path() / "errors").string();
        std::vector<std::string> arguments{"sign", "-k", key_.string(), in.string()};
        if (c.output) arguments = {"sign", "-k", key_.string(), "-o", in.string(), rootInput};
        const pid_t pid = Start(arguments, SpawnOptions().Errors(errors));
        const bool writing = WaitUntilWriting(pid, folder);
        ::kill(pid, SIGSTOP);
        const int attacked = writing ? AsNobody(command) : -1;
        int early = 0;
        const bool stillSigning = ::waitpid(pid, &early, WNOHANG) == 0;
        ::kill(pid, SIGCONT);
        const int status = stillSigning ? Finish(pid) : early;
        ASSERT_TRUE(writing) << "qlsign never started writing";
        ASSERT_TRUE(stillSigning) << "qlsign had finished before the attack";
        ASSERT_EQ(attacked, 0) << "the attack itself failed";
        // The attack happened: the name leads elsewhere, or the file has a second link.
        struct stat attackedFile {};
        ASSERT_EQ(::lstat(in.c_str(), &attackedFile), 0);
        ASSERT_TRUE(attackedFile.st_ino != before.st_ino || attackedFile.st_nlink == 2);

        EXPECT_EQ(ExitStatus(status), 1);
        EXPECT_EQ(Text(errors), "qlsign: " + in.string() + ": " + c.reason + "\n");
        struct stat after {};
        ASSERT_EQ(::lstat(in.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, attackedFile.st_ino) << "the name was not put back";
        EXPECT_EQ(ReadAll(program), programBytes);
        struct stat programAfter {};
        ASSERT_EQ(::stat(program.c_str(), &programAfter), 0);
        EXPECT_EQ(programAfter.st_mode & 07777, 04755u);
        EXPECT_EQ(programAfter.st_uid, 0u);
        for (const auto& entry : fs::directory_iterator(folder)) {
            struct stat found {};
            ASSERT_EQ(::lstat(entry.path().c_str(), &found), 0);
            EXPECT_FALSE(S_ISREG(found.st_mode) && found.st_uid == 0)
                << entry.path() << " is root's";
            EXPECT_EQ(found.st_mode & (S_ISUID | S_ISGID), 0u) << entry.path();
        }
        EXPECT_TRUE(Temporaries(folder).empty());
        if (S_ISREG(attackedFile.st_mode) && attackedFile.st_ino == before.st_ino) {
            EXPECT_EQ(fs::file_size(in), std::uintmax_t{64} << 20) << "the input changed";
        }
    }
}

// Whether thread `thread` of process `pid` has `signal` waiting for it (blocked there).
bool SignalWaitsForThread(pid_t pid, pid_t thread, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(thread) +
                         "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("SigPnd:")) {
            const unsigned long long bits = std::stoull(line.substr(7), nullptr, 16);
            return (bits >> (signal - 1) & 1) != 0;
        }
    }
    return false;
}

// While root signs the second account's file in place, that account renames another file of
// its own over the input, and SIGTERM comes just after qlsign has exchanged the two names and
// before it has checked the file it swapped out. The thread that exchanges holds the signal
// off, so another thread of the process takes it: that must not let the unchecked exchange
// stand. qlsign is held at that moment by tracing the thread's system calls.
TEST_F(SafeOutput, AnInterruptionBetweenTheExchangeAndItsCheckPutsTheNamesBack) {
    if (!Root()) GTEST_SKIP() << "needs root, to sign as root and attack as nobody";
    const fs::path folder = dir_.Path() / "user";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNogroup), 0);
    const fs::path in = folder / "input";
    ASSERT_EQ(AsNobody("echo mine > " + Quoted(in) + " && truncate -s 64M " + Quoted(in)), 0);
    const pid_t pid = Start({"sign", "-k", key_.string(), in.string()});
    const bool writing = WaitUntilWriting(pid, folder);
    const bool seized = writing && ::ptrace(PTRACE_SEIZE, pid, nullptr, PTRACE_O_TRACESYSGOOD) == 0;
    if (writing && !seized) {
        const int error = errno;
        ::kill(pid, SIGKILL);
        Finish(pid);
        GTEST_SKIP() << "this system lets no one trace qlsign: " << std::strerror(error);
    }
    bool traced = seized && ::ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) == 0;
    int status = 0;
    traced = traced && ::waitpid(pid, &status, __WALL) == pid && WIFSTOPPED(status);
    const int attacked = traced ? AsNobody("echo theirs > " + Quoted(folder / "o") + " && mv -fT " +
                                           Quoted(folder / "o") + " " + Quoted(in))
                                : -1;
    struct stat theirs {};
    const bool swapped = attacked == 0 && ::lstat(in.c_str(), &theirs) == 0;
    // Runs the thread to the end of its exchange of names.
    bool exchanging = false;
    bool exchanged = false;
    for (int stops = 0; traced && swapped && !exchanged && stops < 100000; ++stops) {
        if (::ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0 ||
            ::waitpid(pid, &status, __WALL) != pid || !WIFSTOPPED(status)) {
            break;
        }
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) continue;
        __ptrace_syscall_info info{};
        if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) break;
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            exchanging =
                info.entry.nr == SYS_renameat2 && (info.entry.args[4] & RENAME_EXCHANGE) != 0;
        } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && exchanging) {
            exchanged = info.exit.rval == 0;
        }
    }
    struct stat during {};
    const bool signedAtName = exchanged && ::lstat(in.c_str(), &during) == 0 &&
                              during.st_ino != theirs.st_ino && during.st_uid == kNobody;
    // The interruption, and the bounded wait for its handler to have acted: the process has
    // ended, or the signal waits for the thread that exchanges.
    if (signedAtName) ::kill(pid, SIGTERM);
    bool ended = false;
    bool waiting = false;
    for (int wait = 0; signedAtName && wait < 20000 && !ended && !waiting; ++wait) {
        ended = ::kill(pid, 0) != 0 ||
                Text("/proc/" + std::to_string(pid) + "/stat").find(") Z ") != std::string::npos;
        waiting = SignalWaitsForThread(pid, pid, SIGTERM);
        if (!ended && !waiting) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (traced) ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    if (!signedAtName) ::kill(pid, SIGKILL);
    status = Finish(pid);
    ASSERT_TRUE(writing) << "qlsign never started writing";
    ASSERT_TRUE(traced) << "qlsign could not be traced";
    ASSERT_TRUE(swapped) << "the attack itself failed";
    ASSERT_TRUE(signedAtName) << "qlsign was never held just after an exchange of names";
    ASSERT_TRUE(ended || waiting) << "the interruption was never handled";

    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    struct stat after {};
    ASSERT_EQ(::lstat(in.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, theirs.st_ino) << "the unchecked exchange stood";
    EXPECT_TRUE(Text(in) == "theirs\n") << "the name leads to " << fs::file_size(in) << " bytes";
    EXPECT_TRUE(Temporaries(folder).empty());
}

// Killed with SIGKILL while it writes, in place or to another file: the folder holds the same
// names as before, and the input is untouched.
TEST_F(SafeOutput, ASigkillWhileWritingLeavesNothingBehind) {
    const fs::path input = dir_.Path() / "large";
    {
        std::ofstream out(input, std::ios::binary);
        out << "large input";
    }
    fs::resize_file(input, std::uintmax_t{256} << 20);
    dir_.Write("existing", Content(100));
    for (const char* output : {"", "new", "existing"}) {
        SCOPED_TRACE(*output != '\0' ? output : "in place");
        const std::vector<std::string> before = Names(dir_.Path());
        std::vector<std::string> arguments{"sign", "-k", key_.string(), input.string()};
        if (*output != '\0') arguments.insert(arguments.end(), {"-o", (dir_ / output).string()});
        const pid_t pid = Start(arguments);
        const bool writing = WaitUntilWriting(pid, dir_.Path());
        ::kill(pid, SIGKILL);
        const int status = Finish(pid);
        ASSERT_TRUE(writing) << "it never started writing";
        ASSERT_TRUE(WIFSIGNALED(status)) << "it finished before the signal";
        EXPECT_EQ(Names(dir_.Path()), before);
        EXPECT_EQ(fs::file_size(input), std::uintmax_t{256} << 20);
    }
}

// Where the file system has no unnamed files, the temporary file is named and removed on
// failure and on SIGTERM; where it cannot exchange two names, the name is checked just before a
// plain rename, and qlsign says so. Both keep the rule that the file replaced is the one read.
TEST_F(SafeOutput, WithoutUnnamedFilesOrAnExchangeOfNamesTheSameRulesHold) {
    struct Case {
        const char* name;
        bool noUnnamedFiles;
        bool noExchange;
    };
    const Case cases[] = {
        {"no O_TMPFILE", true, false},
        {"no RENAME_EXCHANGE", false, true},
        {"neither", true, true},
    };
    const fs::path large = dir_.Path() / "large";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SpawnOptions limited = SpawnOptions().Without(c.noUnnamedFiles, c.noExchange);
        const fs::path file = Plain("file");
        ASSERT_EQ(::chmod(file.c_str(), 0750), 0);
        const std::string errors = (dir_.Path() / "errors").string();
        EXPECT_EQ(ExitStatus(Sign({file.string()}, SpawnOptions(limited).Errors(errors))), 0)
            << Text(errors);
        EXPECT_TRUE(Verifies(file));
        EXPECT_EQ(fs::status(file).permissions(), static_cast<fs::perms>(0750));
        EXPECT_EQ(Text(errors), c.noExchange ? "qlsign: " + file.string() +
                                                   ": this file system cannot exchange two names "
                                                   "at once, so the file was checked just before "
                                                   "it was replaced and not after\n"
                                             : "");
        EXPECT_TRUE(Temporaries(dir_.Path()).empty());

        // A hard link added while it writes.
        fs::remove(large);
        std::ofstream(large, std::ios::binary) << "large input";
        fs::resize_file(large, std::uintmax_t{64} << 20);
        const pid_t pid = Start({"sign", "-k", key_.string(), large.string()},
                                SpawnOptions(limited).Errors(errors));
        const bool writing = WaitUntilWriting(pid, dir_.Path());
        ::kill(pid, SIGSTOP);
        const bool named = !Temporaries(dir_.Path()).empty();
        std::error_code linked;
        fs::create_hard_link(large, dir_.Path() / "keep", linked);
        int early = 0;
        const bool stillSigning = ::waitpid(pid, &early, WNOHANG) == 0;
        ::kill(pid, SIGCONT);
        const int status = stillSigning ? Finish(pid) : early;
        ASSERT_TRUE(writing) << "it never started writing";
        ASSERT_TRUE(stillSigning) << "it had finished before the link was made";
        ASSERT_FALSE(linked) << linked.message();
        EXPECT_EQ(named, c.noUnnamedFiles) << "the temporary file had a name: " << named;
        EXPECT_EQ(ExitStatus(status), 1);
        EXPECT_EQ(Text(errors), "qlsign: " + large.string() +
                                    ": its link count changed from 1 to 2 while it was being "
                                    "signed; left as it is\n");
        EXPECT_EQ(fs::file_size(large), std::uintmax_t{64} << 20);
        EXPECT_TRUE(Temporaries(dir_.Path()).empty());
        fs::remove(dir_.Path() / "keep");

        if (c.noUnnamedFiles) {
            // The named temporary file goes with the process on SIGTERM.
            const pid_t interrupted = Start({"sign", "-k", key_.string(), large.string()}, limited);
            const bool started = WaitUntilWriting(interrupted, dir_.Path());
            ::kill(interrupted, SIGTERM);
            const int ended = Finish(interrupted);
            ASSERT_TRUE(started) << "it never started writing";
            ASSERT_TRUE(WIFSIGNALED(ended)) << "it finished before the signal";
            EXPECT_TRUE(Temporaries(dir_.Path()).empty());
        }
    }
}

// Where the temporary file has a name (no O_TMPFILE), the second account, which may write the
// folder, moves root's finished temporary file away and puts a file of its own under that name.
// qlsign is held still (SIGSTOP) while it writes, so the account acts in that window every
// time. What takes the output's name is the file qlsign wrote, or nothing changes.
TEST_F(SafeOutput, AFileSwappedInUnderTheTemporaryNameNeverTakesTheOutputsName) {
    if (!Root()) GTEST_SKIP() << "needs root, to sign as root and attack as nobody";
    const fs::path rootInput = dir_.Path() / "root-input";
    std::ofstream(rootInput, std::ios::binary) << "root's input";
    fs::resize_file(rootInput, std::uintmax_t{64} << 20);
    struct Case {
        const char* name;
        bool inPlace;  // else -o a new file
        bool exchange;
        const char* reason;  // empty: signed all the same
    };
    const char* const refused =
        "the signed file's temporary name was given to another file before it could take the "
        "name; left as it is";
    const Case cases[] = {
        {"in place", true, true, refused},
        {"in place, no exchange of names", true, false, refused},
        {"a new output", false, true, ""},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_.Path() / ("swap" + std::to_string(number++));
        fs::create_directory(folder);
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNogroup), 0);
        ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
        const fs::path out = folder / "file";
        if (c.inPlace) {
            ASSERT_EQ(AsNobody("echo mine > " + Quoted(out) + " && truncate -s 64M " + Quoted(out)),
                      0);
        }
        struct stat before {};
        ASSERT_EQ(::lstat(out.c_str(), &before) == 0, c.inPlace);
        const std::string errors = (dir_.Path() / "errors").string();
        std::vector<std::string> arguments{"sign", "-k", key_.string(), out.string()};
        if (!c.inPlace) arguments = {"sign", "-k", key_.string(), "-o", out.string(), rootInput};
        const pid_t pid =
            Start(arguments, SpawnOptions().Without(true, !c.exchange).Errors(errors));
        const bool writing = WaitUntilWriting(pid, folder);
        ::kill(pid, SIGSTOP);
        const std::vector<fs::path> named = Temporaries(folder);
        const int attacked =
            writing && named.size() == 1
                ? AsNobody("mv " + Quoted(named.front()) + " " + Quoted(folder / "moved") +
                           " && echo theirs > " + Quoted(named.front()))
                : -1;
        int early = 0;
        const bool stillSigning = ::waitpid(pid, &early, WNOHANG) == 0;
        ::kill(pid, SIGCONT);
        const int status = stillSigning ? Finish(pid) : early;
        ASSERT_TRUE(writing) << "qlsign never started writing";
        ASSERT_EQ(named.size(), 1u) << "no one named temporary file";
        ASSERT_TRUE(stillSigning) << "qlsign had finished before the attack";
        ASSERT_EQ(attacked, 0) << "the attack itself failed";

        struct stat after {};
        ASSERT_EQ(::lstat(out.c_str(), &after), 0);
        EXPECT_NE(Text(out), "theirs\n") << "the other account's file took the name";
        if (*c.reason == '\0') {
            EXPECT_EQ(ExitStatus(status), 0) << Text(errors);
            EXPECT_TRUE(Verifies(out));
            continue;
        }
        EXPECT_EQ(ExitStatus(status), 1);
        EXPECT_EQ(Text(errors), "qlsign: " + out.string() + ": " + c.reason + "\n");
        EXPECT_EQ(after.st_ino, before.st_ino) << "the name was not put back";
        EXPECT_EQ(fs::file_size(out), std::uintmax_t{64} << 20) << "the input changed";
        EXPECT_TRUE(fs::exists(named.front()) && Text(named.front()) == "theirs\n")
            << "the other account's file was removed";
    }
}

// Without /proc (a build chroot, say) a FIFO is opened by its name in the folder held and must
// be the one examined, and a root signer links its unnamed file without /proc.
TEST_F(SafeOutput, WithoutProcAFifoAndAFileInPlaceAreStillWritten) {
    if (!Root()) GTEST_SKIP() << "needs root, to hide /proc in a mount namespace of its own";
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's runtime fails at exit without /proc";
#endif
    const fs::path input = Plain("input");
    const fs::path fifo = dir_.Path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path received = dir_.Path() / "received";
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        std::ofstream(received, std::ios::binary) << in.rdbuf();
    });
    const std::string sign = "exec " + std::string(QLSIGN_TOOL) + " sign -k " + Quoted(key_);
    const std::string errors = (dir_.Path() / "errors").string();
    const std::string hideProc = "umount -l /proc && ! test -e /proc/self && ";
    const auto withoutProc = [&](const std::string& command) {
        return ExitStatus(Finish(StartProgram({"unshare", "-m", "sh", "-c", hideProc + command},
                                              SpawnOptions().Errors(errors))));
    };
    const int status = withoutProc(sign + " -o " + Quoted(fifo) + " " + Quoted(input));
    if (status != 0) ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets the reader go
    reader.join();
    EXPECT_EQ(status, 0) << Text(errors);
    EXPECT_TRUE(Verifies(received));
    EXPECT_EQ(withoutProc(sign + " " + Quoted(input)), 0) << Text(errors);
    EXPECT_TRUE(Verifies(input));
    EXPECT_TRUE(Temporaries(dir_.Path()).empty());
}

// Names that lead nowhere a file can be written are refused with the name as given and the
// reason, and nothing is made.
TEST_F(SafeOutput, AnOutputNameThatLeadsNowhereIsRefusedByName) {
    const fs::path input = Plain("input");
    const fs::path folder = dir_.Path() / "names";
    fs::create_directory(folder);
    fs::create_symlink("loop", folder / "loop");
    dir_.Write("names/file", Content(10));
    struct Case {
        std::string name;
        std::string reason;
    };
    const Case cases[] = {
        {(folder / "loop").string(), std::strerror(ELOOP)},
        {(folder / "file" / "out").string(), std::strerror(ENOTDIR)},
        {folder.string() + "/", std::strerror(EISDIR)},
        {(folder / ".").string(), std::strerror(EISDIR)},
    };
    const std::vector<std::string> before = Names(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string errors = (dir_.Path() / "errors").string();
        EXPECT_EQ(ExitStatus(Sign({"-o", c.name, input.string()}, SpawnOptions().Errors(errors))),
                  1);
        EXPECT_EQ(Text(errors), "qlsign: " + c.name + ": " + c.reason + "\n");
        EXPECT_EQ(Names(folder), before);
    }
}

}  // namespace
