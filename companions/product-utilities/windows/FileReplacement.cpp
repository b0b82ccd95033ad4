#include "FileReplacement.h"

#include <windows.h>

#include <atomic>
#include <stdexcept>

#include "Utf8.h"

namespace Quellon::Utilities::ProfileStore {
namespace {

// How often a replacement is tried while readers hold the old file open, about a millisecond
// apart: seconds in all, far longer than any one read takes.
constexpr int kReplaceAttempts = 2000;

[[noreturn]] void FailSystem(const std::string& path, const char* what, DWORD error) {
    throw std::runtime_error(path + ": " + what + ": system error " + std::to_string(error));
}

// A file of our own beside `path`: CREATE_NEW refuses whatever already stands under the name.
HANDLE CreateTemporary(const std::string& path, std::wstring& temporary,
                       std::string& temporaryName) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporaryName = path + ".new-" + std::to_string(::GetCurrentProcessId()) + "-" +
                        std::to_string(counter++);
        temporary = Text::Utf8ToWide(temporaryName);
        HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) return file;
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            FailSystem(temporaryName, "cannot be created", error);
        }
    }
    throw std::runtime_error(path + ": no free name for its replacement file");
}

void WriteAll(HANDLE file, const std::string& path, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        DWORD wrote = 0;
        const DWORD ask =
            static_cast<DWORD>(std::min<std::size_t>(text.size() - written, 1u << 30));
        if (::WriteFile(file, text.data() + written, ask, &wrote, nullptr) == 0 || wrote == 0) {
            FailSystem(path, "cannot be written", ::GetLastError());
        }
        written += wrote;
    }
}

}  // namespace

// The new file takes the permissions that the directory gives new files; Windows keeps them
// in the directory's inheritable access list, not in a mode to copy over.
void ReplaceFileAtomically(const std::string& path, const std::string& document) {
    const std::wstring target = Text::Utf8ToWide(path);
    std::wstring temporary;
    std::string temporaryName;
    HANDLE file = CreateTemporary(path, temporary, temporaryName);
    try {
        WriteAll(file, temporaryName, document);
        if (::FlushFileBuffers(file) == 0) {
            FailSystem(temporaryName, "cannot be flushed to disk", ::GetLastError());
        }
    } catch (...) {
        ::CloseHandle(file);
        ::DeleteFileW(temporary.c_str());
        throw;
    }
    if (::CloseHandle(file) == 0) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(temporary.c_str());
        FailSystem(temporaryName, "cannot be closed", error);
    }
    // Windows refuses to replace a file while anyone has it open, a reader of the old store
    // included; readers hold it only for one read, so the name is free again in a moment.
    for (int attempt = 0;; ++attempt) {
        if (::MoveFileExW(temporary.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
            break;
        }
        const DWORD error = ::GetLastError();
        const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        if (!held || attempt == kReplaceAttempts) {
            ::DeleteFileW(temporary.c_str());
            FailSystem(path, "cannot be replaced", error);
        }
        ::Sleep(1);
    }
}

}  // namespace Quellon::Utilities::ProfileStore
