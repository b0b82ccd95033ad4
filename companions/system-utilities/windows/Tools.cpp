#include "Tools.h"

#include <windows.h>

#include <vector>

#include "CommandLine.h"
#include "HeldFile.h"
#include "QLSignVerifyHeldFile.h"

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

}  // namespace

// The command line is the program's path in double quotes, a blank and the argument text, as
// the program's own parser expects it; the program to start is named separately as well, so
// the system never guesses it from the command line. The new process inherits no handle of
// the host and is not waited for.
//
// The program file and every folder above it are held from the signature check until the
// process has started: sharing read access only, the file can be opened by the system to run
// it, but nobody can write it, delete it or rename another file or folder into its path in
// between, so the program started is the one checked.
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

    const std::wstring text = L"\"" + path + L"\" " + arguments;
    std::vector<wchar_t> commandLine(text.begin(), text.end());
    commandLine.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (::CreateProcessW(file.Path().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                         nullptr, nullptr, &startup, &started) == 0) {
        return 0;
    }
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return started.dwProcessId;
}

}  // namespace Quellon::Utilities
