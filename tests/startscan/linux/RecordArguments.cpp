// Test program: records how it was started into "<its own path>.record", written whole and
// then renamed into place so that a reader never sees half a record. Fields are "key=value"
// texts, each ended by a NUL byte so that arguments may hold any other character:
//   pid=<process id>
//   fd=<descriptor>            one per open descriptor above 2
//   blocked=<signal>           one per signal blocked at start
//   ignored=<signal>           one per signal ignored at start
//   arg=<argument>             argv[0], argv[1], ... in order
// Started with the single argument "--linger", it then stays for a minute before it exits.

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

void Field(std::string& record, const char* key, const std::string& value) {
    record.append(key).append("=").append(value).push_back('\0');
}

}  // namespace

int main(int argc, char** argv) {
    std::string record;
    Field(record, "pid", std::to_string(::getpid()));

    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(fds)) {
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd > 2 && fd != ::dirfd(fds)) {
                Field(record, "fd", entry->d_name);
            }
        }
        ::closedir(fds);
    }

    sigset_t blocked;
    ::sigprocmask(SIG_BLOCK, nullptr, &blocked);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (::sigismember(&blocked, signal) == 1) Field(record, "blocked", std::to_string(signal));
        struct sigaction action {};
        if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
            Field(record, "ignored", std::to_string(signal));
        }
    }

    for (int i = 0; i < argc; ++i) Field(record, "arg", argv[i]);

    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return 2;
    const std::string target = self.string() + ".record";
    const std::string temporary = target + "." + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << record;
        if (!out.flush()) return 3;
    }
    std::filesystem::rename(temporary, target, error);
    if (error) return 4;
    if (argc == 2 && std::string(argv[1]) == "--linger") {
        std::this_thread::sleep_for(std::chrono::minutes(1));
    }
    return 0;
}
