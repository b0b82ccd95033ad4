// qlsign sign writes files the way the tools release engineers already trust do, tried as a
// root signer over other users' files would meet them: owners and set-ID bits, hard links,
// devices and FIFOs as the output, interruptions, full disks, a full standard output, and
// keys that would prompt.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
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
    std::optional<uid_t> user;            // run as this user (and nogroup) when set
    std::string standardOutput;           // a file for standard output; /dev/null when empty
    std::string errors;                   // a file for standard error; /dev/null when empty
    std::optional<rlim_t> fileSizeLimit;  // RLIMIT_FSIZE, with SIGXFSZ ignored
};

// Starts qlsign with `arguments`; standard input is /dev/null.
pid_t Start(const std::vector<std::string>& arguments, const SpawnOptions& options = {}) {
    std::vector<std::string> words{QLSIGN_TOOL};
    words.insert(words.end(), arguments.begin(), arguments.end());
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
        ::execv(argv[0], argv.data());
        _exit(123);
    }
    return pid;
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

bool Verifies(const fs::path& file) {
    const pid_t pid = Start({"verify", "-q", file.string()});
    return ExitStatus(Finish(pid)) == 0;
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
        bool seen = false;
        for (int wait = 0; wait < 20000 && !seen; ++wait) {
            seen = !Temporaries(dir_.Path()).empty();
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        ASSERT_TRUE(seen) << "the temporary file never appeared";
        ::kill(pid, signal);
        const int status = Finish(pid);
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

}  // namespace
