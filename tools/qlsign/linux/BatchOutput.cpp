// The terminal, whole lines on standard output, and the line an interruption leaves.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "BatchReport.h"
#include "InterruptsBlocked.h"

namespace {

using QLSign::kInterruptSignals;

// Two buffers, so that a handler never reads the one being written: the index says which one
// is whole.
struct Line {
    char text[2048];
    std::size_t size;
};
Line lines[2];
volatile sig_atomic_t whole = -1;
// A line of the report is being written; a handler on another thread waits for it.
std::atomic<bool> lineInFlight{false};
static_assert(std::atomic<bool>::is_always_lock_free);
struct sigaction before[3];
bool installed = false;

// Writes the line, then does what the signal did before: the handler that removes a temporary
// output and ends the process with the signal, or the default.
void WriteLineAndGoOn(int signal) {
    const int saved = errno;
    while (lineInFlight.load()) {
    }
    const int index = whole;
    if (index >= 0) {
        const char* text = lines[index].text;
        std::size_t left = lines[index].size;
        while (left > 0) {
            const ssize_t written = ::write(STDERR_FILENO, text, left);
            if (written <= 0) break;
            text += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    errno = saved;
    for (std::size_t i = 0; i < std::size(kInterruptSignals); ++i) {
        if (kInterruptSignals[i] != signal) continue;
        const auto handler = before[i].sa_handler;
        if ((before[i].sa_flags & SA_SIGINFO) == 0 && handler != SIG_DFL && handler != SIG_IGN) {
            handler(signal);
            return;
        }
        if (handler == SIG_IGN) return;
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

bool StandardErrorIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

bool WriteWholeLine(std::string_view line, const std::function<void()>& then) {
    const QLSign::InterruptsBlocked held;
    lineInFlight.store(true);
    const char* text = line.data();
    std::size_t left = line.size();
    bool written = true;
    while (left > 0) {
        const ssize_t count = ::write(STDOUT_FILENO, text, left);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            written = false;
            break;
        }
        text += count;
        left -= static_cast<std::size_t>(count);
    }
    const int error = errno;
    then();
    lineInFlight.store(false);
    errno = error;
    return written;
}

void SetInterruptLine(std::string_view line) {
    if (line.empty()) {
        whole = -1;
        return;
    }
    const int next = whole == 0 ? 1 : 0;
    lines[next].size = std::min(line.size(), sizeof lines[next].text);
    std::memcpy(lines[next].text, line.data(), lines[next].size);
    // A line too long for the buffer is cut, and still ends the output with a newline.
    if (line.size() > sizeof lines[next].text) lines[next].text[lines[next].size - 1] = '\n';
    whole = next;
    if (!installed) {
        installed = true;
        struct sigaction action {};
        action.sa_handler = WriteLineAndGoOn;
        ::sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kInterruptSignals); ++i) {
            ::sigaction(kInterruptSignals[i], &action, &before[i]);
        }
    }
}
