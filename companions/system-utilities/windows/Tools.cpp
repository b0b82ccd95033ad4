#include "Tools.h"

#include <windows.h>

#include <vector>

#include "CommandLine.h"
#include "FileSource.h"
#include "PublicKey.h"
#include "Verifier.h"

namespace Quellon::Utilities {
namespace {

// Holds the program file open from its check until its process has started. Sharing read
// access only, it lets the system open the file to run it, but nobody can write it, delete it
// or rename another file over it in between: the program started is the one checked.
class ProgramFile {
  public:
    explicit ProgramFile(const std::wstring& path)
        : handle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~ProgramFile() {
        if (IsOpen()) ::CloseHandle(handle);
    }
    ProgramFile(const ProgramFile&) = delete;
    ProgramFile& operator=(const ProgramFile&) = delete;

    bool IsOpen() const { return handle != INVALID_HANDLE_VALUE; }

    // The file's QLSign signature, read through the open handle.
    bool Verifies() const {
        QLSign::FileSource contents;
        return contents.Attach(handle) == QLSign::kNoError &&
               QLSign::VerifySource(contents, contents.Length(), QLSign::BuiltInPublicKey()) ==
                   QLSign::kNoError;
    }

  private:
    HANDLE handle;
};

}  // namespace

// The command line is the program's path in double quotes, a blank and the argument text, as
// the program's own parser expects it; the program to start is named separately as well, so
// the system never guesses it from the command line. The new process inherits no handle of
// the host and is not waited for.
unsigned long Tools::Run(const std::wstring& program, const std::wstring& arguments) {
    const std::wstring path = CommandLine::Unquote(program);
    // The system takes NUL-terminated texts: an embedded NUL would silently cut a path or an
    // argument short and start something other than what was asked for.
    if (path.empty() || path.find(L'\0') != std::wstring::npos ||
        arguments.find(L'\0') != std::wstring::npos) {
        return 0;
    }
    const ProgramFile file(path);
    if (!file.IsOpen() || !file.Verifies()) return 0;

    const std::wstring text = L"\"" + path + L"\" " + arguments;
    std::vector<wchar_t> commandLine(text.begin(), text.end());
    commandLine.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                         nullptr, &startup, &started) == 0) {
        return 0;
    }
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
    return started.dwProcessId;
}

}  // namespace Quellon::Utilities
