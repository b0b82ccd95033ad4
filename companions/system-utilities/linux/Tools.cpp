// Tools::Run on Linux: the program is opened once; that descriptor's place is checked (nobody but
// root or this user may be able to change the file or a directory above it, since a file that is
// started cannot be copied first), its signature is verified through it, and that same
// descriptor is started with execveat. A rename over the program after any check therefore
// cannot start another program.

#include "Tools.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "CommandLine.h"
#include "ProgramInterpreter.h"
#include "QLSignVerifyHeldFile.h"
#include "TrustedPlace.h"
#include "Utf8.h"

extern char** environ;

namespace Quellon::Utilities {
namespace {

bool WriteAll(int fd, const void* data, std::size_t size) {
    auto bytes = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written, size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ReadAll(int fd, void* data, std::size_t size) {
    auto bytes = static_cast<char*>(data);
    while (size > 0) {
        ssize_t got = ::read(fd, bytes, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got, size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Runs in the new process between fork and exec, so async-signal-safe calls only. The program
// starts the way a freshly started program would: without the signal mask or the ignored
// signals of whichever host thread started it (both survive exec), and without the host's open
// files, which would otherwise stay open, and locked, for as long as the scan runs. Descriptors
// are marked close-on-exec rather than closed so that the exec error pipe keeps working.
void PrepareProgramProcess() {
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    ::sigemptyset(&defaults.sa_mask);
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &defaults, nullptr);

    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    struct rlimit limit {};
    rlim_t highest = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < highest) {
        highest = limit.rlim_cur;
    }
    for (int fd = 3; static_cast<rlim_t>(fd) < highest; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// Starts the program open as `program` itself, whatever its path names by now.
void StartOpenProgram(int program, char* const* argv) {
    ::syscall(SYS_execveat, program, "", argv, environ, AT_EMPTY_PATH);
}

// A script is not started: the program that would run is its interpreter, which the kernel
// opens by the name on the "#!" line (or `env` finds on PATH), checked by nobody; and the
// interpreter reads the script to its end, the bytes that no signature covers included.
bool IsScript(int program) {
    char start[2] = {};
    ssize_t got = 0;
    do {
        got = ::pread(program, start, sizeof start, 0);
    } while (got < 0 && errno == EINTR);
    return got == 2 && start[0] == '#' && start[1] == '!';
}

// The interpreter that a dynamic program names is opened by the kernel by that name when the
// program starts, and runs with the host's rights like the program itself: it must be an
// absolute path (a relative one is taken from whatever the working directory is) in a place
// that nobody but root or this user can change. Returns why not, after the interpreter's name.
std::optional<std::string> UntrustedInterpreter(const std::string& interpreter) {
    if (interpreter.front() != '/') return std::string("is not an absolute path");
    const int opened = ::open(interpreter.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (opened < 0) return std::string("cannot be opened: ") + std::strerror(errno);
    auto fault = Linux::UntrustedPlace(interpreter, opened);
    ::close(opened);
    if (fault) return "is in a place that another user could change: " + *fault;
    return std::nullopt;
}

// Closes the program's descriptor on every way out of Run.
class OpenProgram {
  public:
    explicit OpenProgram(const std::string& path)
        : descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)) {}
    ~OpenProgram() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    OpenProgram(const OpenProgram&) = delete;
    OpenProgram& operator=(const OpenProgram&) = delete;
    int Descriptor() const { return descriptor_; }

  private:
    int descriptor_;
};

// Whether the open program may be started: a regular file in a place that nobody but root or
// this user can change, carrying the maker's valid signature. Nothing but the descriptor is
// read, so a rename over the path after this check cannot start another program, and the
// place rule keeps anyone else from writing the file itself before it runs. A refusal is the
// library's only news for a person, so it says why on the standard error.
bool MayStart(const std::string& path, int program) {
    struct stat status {};
    if (::fstat(program, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    if (IsScript(program)) {
        std::fprintf(stderr,
                     "Tools::Run: refused %s: it is a script (#!); only a binary executable can "
                     "be started\n",
                     path.c_str());
        return false;
    }
    const Linux::ProgramInterpreter elf = Linux::ReadProgramInterpreter(program);
    if (!elf.fault.empty()) {
        std::fprintf(stderr, "Tools::Run: refused %s: %s\n", path.c_str(), elf.fault.c_str());
        return false;
    }
    if (const auto fault = Linux::UntrustedPlace(path, program)) {
        std::fprintf(stderr, "Tools::Run: refused %s: %s\n", path.c_str(), fault->c_str());
        return false;
    }
    if (!elf.interpreter.empty()) {
        if (const auto fault = UntrustedInterpreter(elf.interpreter)) {
            std::fprintf(stderr, "Tools::Run: refused %s: its interpreter %s %s\n", path.c_str(),
                         elf.interpreter.c_str(), fault->c_str());
            return false;
        }
    }
    std::int32_t code = 0;
    if (QLSignVerifyHeldFile(program, &code) != 1) {
        std::fprintf(stderr, "Tools::Run: refused %s: QLSign error code %d\n", path.c_str(),
                     static_cast<int>(code));
        return false;
    }
    return true;
}

// What the intermediate child reports: the started process's id, or 0 and the exec error.
struct StartReport {
    pid_t pid;
    int error;
};

}  // namespace

// The program is opened once: that descriptor is checked, verified and started, so the
// program that runs is the one that was verified. It is started by a short-lived intermediate child
// that exits at once, so the new process belongs to init and never lingers as a zombie of the host,
// and the caller does not wait for the program itself. Everything the children need is prepared
// before fork: after it only async-signal-safe calls run.
unsigned long Tools::Run(const std::wstring& program, const std::wstring& arguments) {
    std::string path;
    std::vector<std::string> argumentTexts;
    try {
        path = Text::WideToUtf8(CommandLine::Unquote(program));
        argumentTexts.push_back(path);
        for (const auto& argument : CommandLine::Split(arguments)) {
            argumentTexts.push_back(Text::WideToUtf8(argument));
        }
    } catch (const std::invalid_argument&) {
        return 0;  // not representable as a file system name
    }
    // exec takes NUL-terminated texts: an embedded NUL would silently cut a path or an argument
    // short and start something other than what was asked for.
    if (path.empty()) return 0;
    for (const auto& text : argumentTexts) {
        if (text.find('\0') != std::string::npos) return 0;
    }
    std::vector<char*> argv;
    for (auto& text : argumentTexts) argv.push_back(text.data());
    argv.push_back(nullptr);

    const OpenProgram opened(path);
    if (opened.Descriptor() < 0 || !MayStart(path, opened.Descriptor())) return 0;

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return 0;

    const pid_t intermediate = ::fork();
    if (intermediate < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return 0;
    }
    if (intermediate == 0) {
        ::close(report[0]);
        int started[2];
        if (::pipe2(started, O_CLOEXEC) != 0) _exit(127);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(started[0]);
            ::setsid();
            PrepareProgramProcess();
            StartOpenProgram(opened.Descriptor(), argv.data());
            const int error = errno;
            WriteAll(started[1], &error, sizeof error);
            _exit(127);
        }
        ::close(started[1]);
        StartReport result{child, 0};
        if (child < 0) {
            result = {0, errno};
        } else if (int error = 0; ReadAll(started[0], &error, sizeof error)) {
            result = {0, error};  // exec failed; the grandchild exits on its own
        }
        WriteAll(report[1], &result, sizeof result);
        _exit(0);
    }

    ::close(report[1]);
    StartReport result{0, 0};
    const bool reported = ReadAll(report[0], &result, sizeof result);
    ::close(report[0]);
    while (::waitpid(intermediate, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!reported || result.pid <= 0) return 0;
    return static_cast<unsigned long>(result.pid);
}

}  // namespace Quellon::Utilities
