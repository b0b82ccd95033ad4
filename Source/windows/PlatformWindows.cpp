#include <windows.h>

#include <string>
#include <vector>

#include "FileSource.h"
#include "Platform.h"
#include "PublicKey.h"
#include "Verifier.h"

// The image of the module that this code is linked into, as the linker names it.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace Quellon::Platform {
namespace {

// A path the system could only take in part: it stops reading at an embedded NUL and would
// open another file than the one named.
bool HasEmbeddedNul(const std::wstring& path) {
    return path.find(L'\0') != std::wstring::npos;
}

}  // namespace

std::uint32_t LastError() {
    return ::GetLastError();
}

void SetLastError(std::uint32_t error) {
    ::SetLastError(error);
}

FileHandle OpenLocked(const std::wstring& path) {
    if (HasEmbeddedNul(path)) {
        ::SetLastError(ERROR_INVALID_NAME);
        return kNoFile;
    }
    // Read sharing only: while the handle is open, nobody can open the file for writing or
    // deleting, rename it or replace it, in this process or any other.
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kNoFile;
    // A pipe or a device opened by its name would answer reads with whatever its other end
    // sends, not with a library.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        ::SetLastError(ERROR_BAD_FILE_TYPE);
        return kNoFile;
    }
    return file;
}

std::wstring LastOpenFailure() {
    // The system's error names every reason why the open can fail here.
    return {};
}

bool CloseFile(FileHandle file) {
    return ::CloseHandle(file) != 0;
}

std::int16_t VerifyOpenFile(FileHandle file, std::int32_t* errorCode) {
    QLSign::FileSource contents;
    QLSign::ErrorCode code = contents.Attach(file);
    if (code == QLSign::kNoError) {
        code = QLSign::VerifySource(contents, contents.Length(), QLSign::BuiltInPublicKey());
    }
    if (code == QLSign::kNoError) return 1;
    if (errorCode != nullptr) *errorCode = code;
    return 0;
}

ModuleHandle LoadModuleFromOpenFile(FileHandle, const std::wstring& path) {
    // Windows maps a library only from a path. The caller's handle stays open meanwhile and
    // shares no write or delete access, so the file at `path` is still the one it checked.
    if (HasEmbeddedNul(path)) {
        ::SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    return ::LoadLibraryW(path.c_str());
}

std::string LastLoadFailure() {
    const DWORD error = ::GetLastError();
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason =
        length != 0 ? std::string(text, length) : "system error " + std::to_string(error);
    if (text != nullptr) ::LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    ::SetLastError(error);
    return reason;
}

ModuleHandle ExchangeModuleHandle(ModuleHandle& slot, ModuleHandle value) {
    return static_cast<ModuleHandle>(::InterlockedExchangePointer(
        reinterpret_cast<void* volatile*>(&slot), static_cast<void*>(value)));
}

bool ReleaseModule(ModuleHandle module) {
    return ::FreeLibrary(module) != 0;
}

ModuleHandle FindLoadedModule(const std::wstring& path) {
    if (HasEmbeddedNul(path)) return nullptr;
    return ::GetModuleHandleW(path.c_str());
}

std::string LoadedModulePath(ModuleHandle module) {
    char buffer[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameA(module, buffer, MAX_PATH);
    if (length == 0) return {};
    return std::string(buffer, length);
}

void* FindFunction(ModuleHandle module, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(module, name));
}

std::wstring OwnModulePath() {
    const auto self = reinterpret_cast<HMODULE>(&__ImageBase);
    // A path cut short at the buffer's end would name a directory above the module's own, and
    // the libraries would be looked for there: grow the buffer instead.
    std::vector<wchar_t> buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = ::GetModuleFileNameW(self, buffer.data(), size);
        if (length == 0) return {};
        if (length < size) return std::wstring(buffer.data(), length);
        if (size >= 32768) {
            ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return {};
        }
        buffer.assign(static_cast<std::size_t>(size) * 2, L'\0');
    }
}

}  // namespace Quellon::Platform
