#include "Tools.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "CommandLine.h"
#include "HeldFile.h"
#include "ImageComparison.h"
#include "QLSignVerifyHeldFile.h"
#include "Utf8.h"

namespace Quellon::Utilities {
namespace {

// Only a program image is started. The system would run a batch file through its command
// interpreter, which reads the whole file, the bytes that no signature covers included.
bool IsImage(HANDLE file) {
    char start[2] = {};
    OVERLAPPED at{};
    DWORD got = 0;
    return ::ReadFile(file, start, sizeof start, &got, &at) != 0 && got == 2 && start[0] == 'M' &&
           start[1] == 'Z';
}

// ERROR_INVALID_IMAGE_HASH, which this toolchain's headers lack: the exit code of a started
// program that was not the verified file.
constexpr UINT kNotVerified = 577;

}  // namespace

// The command line is the program's path in double quotes, a blank and the argument text, as
// the program's own parser expects it; the program to start is named separately as well, so
// the system never guesses it from the command line. The new process inherits no handle of
// the host and is not waited for.
//
// The program file and every folder above it are held from the signature check until the
// process has started: sharing read access only, the file can be opened by the system to run
// it, but nobody can write it, delete it or rename another file or folder into its path in
// between. The path is still handed to the system by name, and what a name leads to is only as
// good as the hold; so the program is created suspended, and before it runs any code (its TLS
// callbacks and its imports' DllMains run only once it is resumed) its main image is compared
// with the held file. A program that is not the file is ended unresumed, and nothing is started.
//
// Under Wine a handle opened on a folder before the hold can still rename it, and a Unix
// program that the path then leads to is run by the system itself, at once, suspended or not:
// it gives no process to compare or end. So the path must still lead to the held file just
// before it is handed over, and a start that gives no process is refused. Between that check and
// the system's own open, such a rename under Wine is not stopped (on Windows the hold stops it).
unsigned long Tools::Run(const std::wstring& program, const std::wstring& arguments) {
    const std::wstring path = CommandLine::Unquote(program);
    // The system takes NUL-terminated texts: an embedded NUL would silently cut a path or an
    // argument short and start something other than what was asked for.
    if (path.empty() || path.find(L'\0') != std::wstring::npos ||
        arguments.find(L'\0') != std::wstring::npos) {
        return 0;
    }
    Quellon::Windows::HeldFile file;
    if (!file.Open(path) || !IsImage(file.File()) ||
        QLSignVerifyHeldFile(file.File(), nullptr) != 1) {
        return 0;
    }
    // The library's only news for a person.
    const auto refuse = [&](const std::wstring& reason) {
        std::fprintf(stderr, "Tools::Run: refused %s: %s\n",
                     Quellon::Text::WideToUtf8Lenient(path).c_str(),
                     Quellon::Text::WideToUtf8Lenient(reason).c_str());
        return 0ul;
    };
    if (const std::wstring moved = file.PathDifference(); !moved.empty()) {
        return refuse(L"its path no longer leads to the verified file: " + moved);
    }

    const std::wstring text = L"\"" + path + L"\" " + arguments;
    std::vector<wchar_t> commandLine(text.begin(), text.end());
    commandLine.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (::CreateProcessW(file.Path().c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                         CREATE_SUSPENDED, nullptr, nullptr, &startup, &started) == 0) {
        return 0;
    }
    // What else the system gave back then is not to be trusted either, its thread's handle
    // included: nothing is closed.
    if (started.hProcess == nullptr) {
        return refuse(
            L"the system started it as no process that can be compared or ended (under "
            L"Wine: the path led to a Unix program, which has run)");
    }
    std::wstring difference =
        Quellon::Windows::ProcessImageDifference(started.hProcess, file.File());
    if (difference.empty() && ::ResumeThread(started.hThread) == static_cast<DWORD>(-1)) {
        difference = L"it cannot be resumed (error " + std::to_wstring(::GetLastError()) + L")";
    }
    if (!difference.empty()) {
        ::TerminateProcess(started.hProcess, kNotVerified);
        ::WaitForSingleObject(started.hProcess, 10000);
        ::CloseHandle(started.hThread);
        ::CloseHandle(started.hProcess);
        return refuse(L"the program started is not the verified file: " + difference);
    }
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return started.dwProcessId;
}

}  // namespace Quellon::Utilities
