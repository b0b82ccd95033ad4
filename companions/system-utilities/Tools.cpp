#include "Tools.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <vector>

#include "CommandLine.h"
#include "Utf8.h"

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

// What the intermediate child reports: the started process's id, or 0 and the exec error.
struct StartReport {
    pid_t pid;
    int error;
};

}  // namespace

// The program is started by a short-lived intermediate child that exits at once, so the new
// process belongs to init and never lingers as a zombie of the host, and the caller does not
// wait for the program itself. Everything the children need is prepared before fork: after
// it only async-signal-safe calls run.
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
        return 0;
    }
    if (path.empty() || path.find('\0') != std::string::npos) return 0;
    std::vector<char*> argv;
    for (auto& text : argumentTexts) argv.push_back(text.data());
    argv.push_back(nullptr);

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
            ::execv(argv[0], argv.data());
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
