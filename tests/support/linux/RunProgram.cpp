/*
 * Starts a program with its three standard streams redirected and collects what it writes until
 * both output pipes reach end of file. A separate thread feeds standard input while the calling
 * thread polls stdout and stderr, so neither direction has to wait for the other. Only then is the
 * child reaped and its exit status stored; a failed setup or start leaves the status at -1.
 */
#include "RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <optional>
#include <thread>

extern char** environ;

namespace TestSupport {
namespace {

// Writes `data` to the pipe and closes it. SIGPIPE is blocked on this thread alone: a reader
// that has gone makes the write fail with EPIPE instead of ending the test, and the signal is
// dropped with the thread.
void Feed(int pipe, std::string_view data) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    while (!data.empty()) {
        // A pipe may take only part of the data, so the loop drops the n bytes written and offers
        // the rest.
        const ssize_t n = write(pipe, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    close(pipe);
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         std::optional<std::string_view> standardInput) {
    ProgramResult result{-1, {}, {}};
    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    const auto closeBoth = [](int(&ends)[2]) {
        for (int& end : ends) {
            if (end >= 0) close(end);
            end = -1;
        }
    };
    // Close-on-exec keeps the child from inheriting the parent's ends; holding in[1] itself, it
    // would never see end of file on its input. The dup2 copies below lose the flag and survive.
    if ((standardInput && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0 ||
        pipe2(err, O_CLOEXEC) != 0) {
        closeBoth(in);
        closeBoth(out);
        closeBoth(err);
        return result;
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (standardInput) {
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copies of the write ends must go, or the reads below would never report end of
    // file. After a failed spawn this also ends the loop at once.
    close(out[1]);
    close(err[1]);
    std::thread feeder;
    if (standardInput) {
        close(in[0]);
        feeder = std::thread(Feed, in[1], *standardInput);
    }

    // Both streams at once: a program that fills one pipe while the other is being read
    // would otherwise stall.
    std::array<pollfd, 2> streams{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (poll(streams.data(), streams.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (std::size_t i = 0; i < streams.size(); ++i) {
            // A hang-up without POLLIN also gets through here, and the read then returns 0.
            if (streams[i].fd < 0 || streams[i].revents == 0) continue;
            std::array<char, 4096> buffer;
            const ssize_t n = read(streams[i].fd, buffer.data(), buffer.size());
            if (n > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(streams[i].fd);
                // poll skips negative descriptors, so the finished stream stays in its slot and
                // the index still matches sinks.
                streams[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& stream : streams) {
        if (stream.fd >= 0) close(stream.fd);
    }
    if (feeder.joinable()) feeder.join();
    if (spawned != 0) return result;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exit code 3 gives 3; a child ended by a signal gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace TestSupport
