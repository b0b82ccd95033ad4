#include "RunProgram.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "Utf8.h"

namespace TestSupport {
namespace {

// Quotes one argument so that the C runtime's command-line parser gives it back unchanged:
// backslashes double only where a quote follows them.
std::wstring Quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return argument;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

void Drain(HANDLE pipe, std::string& sink) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got != 0)
        sink.append(buffer, got);
    CloseHandle(pipe);
}

// Writes `data` to the pipe and closes it; a reader that has gone fails the write, which ends it.
void Feed(HANDLE pipe, std::string_view data) {
    while (!data.empty()) {
        DWORD wrote = 0;
        const DWORD size = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 16));
        if (!WriteFile(pipe, data.data(), size, &wrote, nullptr) || wrote == 0) break;
        data.remove_prefix(wrote);
    }
    CloseHandle(pipe);
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         std::optional<std::string_view> standardInput) {
    ProgramResult result{-1, {}, {}};
    const std::wstring application = Quellon::Text::Utf8ToWide(program);
    std::wstring commandLine = Quoted(application);
    for (const std::string& argument : arguments) {
        commandLine += L" " + Quoted(Quellon::Text::Utf8ToWide(argument));
    }

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
    if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return result;
    if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        CloseHandle(outRead);
        CloseHandle(outWrite);
        return result;
    }
    // Only the write ends belong to the child.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE input = INVALID_HANDLE_VALUE;
    HANDLE feed = nullptr;
    if (!standardInput) {
        input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr);
    } else if (CreatePipe(&input, &feed, &inherit, 0)) {
        SetHandleInformation(feed, HANDLE_FLAG_INHERIT, 0);
    } else {
        input = INVALID_HANDLE_VALUE;
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    const BOOL started = CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr,
                                        TRUE, 0, nullptr, nullptr, &startup, &process);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    std::thread feeder;
    if (feed != nullptr) feeder = std::thread(Feed, feed, *standardInput);

    // Both streams at once: a program that fills one pipe while the other is being read
    // would otherwise stall.
    std::thread errors(Drain, errRead, std::ref(result.err));
    Drain(outRead, result.out);
    errors.join();
    if (feeder.joinable()) feeder.join();
    if (!started) return result;
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    if (GetExitCodeProcess(process.hProcess, &code)) result.status = static_cast<int>(code);
    // The output as a text-mode reader sees it: line ends are "\n", as on Linux.
    for (std::string* text : {&result.out, &result.err}) {
        std::string::size_type at = 0;
        while ((at = text->find("\r\n", at)) != std::string::npos) text->erase(at++, 1);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return result;
}

}  // namespace TestSupport
