// The console, whole lines on standard output, and the line an interruption leaves. Ctrl-C,
// Ctrl-Break and closing the console call the console's control handlers on a thread of their
// own, the last one added first: this one writes the line and hands the event on to the one
// that removes a temporary output and ends the process.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "BatchReport.h"

namespace {

struct Line {
    char text[2048];
    DWORD size;
};
Line lines[2];
std::atomic<int> whole{-1};
// A line of the report is being written; the handler's thread waits for it.
std::atomic<bool> lineInFlight{false};
bool installed = false;

BOOL WINAPI WriteLineAndGoOn(DWORD) {
    while (lineInFlight.load()) ::Sleep(1);
    const int index = whole.load();
    if (index >= 0) {
        DWORD written = 0;
        ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), lines[index].text, lines[index].size,
                    &written, nullptr);
    }
    return FALSE;
}

}  // namespace

bool StandardErrorIsTerminal() {
    return _isatty(2) != 0;
}

bool WriteWholeLine(std::string_view line, const std::function<void()>& then) {
    lineInFlight.store(true);
    const char* text = line.data();
    std::size_t left = line.size();
    bool written = true;
    while (left > 0) {
        const int count =
            _write(1, text, static_cast<unsigned>(std::min<std::size_t>(left, 1 << 20)));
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
        whole.store(-1);
        return;
    }
    const int next = whole.load() == 0 ? 1 : 0;
    lines[next].size = static_cast<DWORD>(std::min(line.size(), sizeof lines[next].text));
    std::memcpy(lines[next].text, line.data(), lines[next].size);
    // A line too long for the buffer is cut, and still ends the output with a newline.
    if (line.size() > sizeof lines[next].text) lines[next].text[lines[next].size - 1] = '\n';
    whole.store(next);
    if (!installed) {
        installed = true;
        ::SetConsoleCtrlHandler(WriteLineAndGoOn, TRUE);
    }
}
