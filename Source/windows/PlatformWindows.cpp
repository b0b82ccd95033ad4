#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "FailureText.h"
#include "HeldFile.h"
#include "LoadedImage.h"
#include "Platform.h"
#include "QLSignVerifyHeldFile.h"
#include "Utf8.h"

// The lock step holds the library file and every folder above it, so the file at its path is
// the one verified until it has been loaded by that path. Windows loads a library only by a
// path, and hands back a module that it already has under that name or path whatever file is
// there now; so a module is used only once it has been proven to be the verified file
// (LoadedImage.h).
//
// The image of the module that this code is linked into, as the linker names it.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace Quellon::Platform {
namespace {

// Companions' own imports come from their folder or the system's, never from the current
// directory or PATH.
constexpr DWORD kLoadFlags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;

// ERROR_INVALID_IMAGE_HASH, which this toolchain's headers lack: the module is not the file
// whose signature was verified.
constexpr DWORD kModuleNotVerified = 577;

thread_local FailureText<char, 1024> lastLoadFailure;
thread_local FailureText<wchar_t, 2048> lastOpenFailure;

std::wstring FileName(const std::wstring& path) {
    const auto separator = path.find_last_of(L"\\/");
    return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

// The module that the process already has under the library's full path or its file name.
HMODULE AlreadyLoaded(const std::wstring& path) {
    for (const std::wstring& name : {path, FileName(path)}) {
        if (HMODULE module = ::GetModuleHandleW(name.c_str())) return module;
    }
    return nullptr;
}

HMODULE RefuseModule(const std::wstring& reason) {
    lastLoadFailure.Set(Quellon::Text::WideToUtf8Lenient(reason));
    ::SetLastError(kModuleNotVerified);
    return nullptr;
}

}  // namespace

std::uint32_t LastError() {
    return ::GetLastError();
}

void SetLastError(std::uint32_t error) {
    ::SetLastError(error);
}

FileHandle OpenLocked(const std::wstring& path) {
    lastOpenFailure.Set(L"");
    auto held = std::make_unique<Quellon::Windows::HeldFile>();
    if (!held->Open(path)) {
        const DWORD error = ::GetLastError();
        lastOpenFailure.Set(held->Failure());
        ::SetLastError(error);
        return kNoFile;
    }
    return held.release();
}

std::wstring LastOpenFailure() {
    return lastOpenFailure.text;
}

bool CloseFile(FileHandle file) {
    if (!file->Close()) return false;
    delete file;
    return true;
}

std::int16_t VerifyOpenFile(FileHandle file, std::int32_t* errorCode) {
    return QLSignVerifyHeldFile(file->File(), errorCode);
}

ModuleHandle LoadModuleFromOpenFile(FileHandle file, const std::wstring&) {
    lastLoadFailure.Set("");
    const std::wstring& path = file->Path();
    // A module that someone loaded before under this name (the host, say) is used only when
    // it is the verified file; its DllMain has run already, whatever it is.
    if (HMODULE existing = AlreadyLoaded(path)) {
        const std::wstring difference = ModuleDifference(existing, file->File());
        if (!difference.empty()) {
            return RefuseModule(L"a module that is not the verified file is already loaded as " +
                                FileName(path) + L": " + difference);
        }
        HMODULE referenced = nullptr;
        if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                                 reinterpret_cast<LPCWSTR>(existing), &referenced) == 0) {
            return nullptr;
        }
        return referenced;
    }
    // Loading runs the library's DllMain before its image can be compared. Under Wine a handle
    // opened on a folder before the hold can still rename it, so the path must still lead to
    // the held file when it is handed over; a rename between this and the system's own open is
    // then caught by the comparison only after that DllMain ran (Windows refuses the rename).
    if (const std::wstring moved = file->PathDifference(); !moved.empty()) {
        return RefuseModule(L"the path no longer leads to the verified file: " + moved);
    }
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, kLoadFlags);
    if (module == nullptr) return nullptr;
    const std::wstring difference = ModuleDifference(module, file->File());
    if (!difference.empty()) {
        ::FreeLibrary(module);
        return RefuseModule(L"the module loaded from " + path + L" is not the verified file: " +
                            difference);
    }
    return module;
}

std::string LastLoadFailure() {
    return lastLoadFailure.text;
}

ModuleHandle ExchangeModuleHandle(ModuleHandle& slot, ModuleHandle value) {
    return static_cast<ModuleHandle>(::InterlockedExchangePointer(
        reinterpret_cast<void* volatile*>(&slot), static_cast<void*>(value)));
}

bool ReleaseModule(ModuleHandle module) {
    return ::FreeLibrary(module) != 0;
}

ModuleHandle FindLoadedModule(const std::wstring& path) {
    if (path.find(L'\0') != std::wstring::npos) return nullptr;
    return ::GetModuleHandleW(path.c_str());
}

namespace {

// A module's file path, however long: a path cut at a fixed buffer would name another file.
std::wstring ModuleFileName(HMODULE module) {
    std::vector<wchar_t> buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = ::GetModuleFileNameW(module, buffer.data(), size);
        if (length == 0) return {};
        if (length < size) return std::wstring(buffer.data(), length);
        if (size >= 32768) {
            ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return {};
        }
        buffer.assign(static_cast<std::size_t>(size) * 2, L'\0');
    }
}

}  // namespace

std::string LoadedModulePath(ModuleHandle module) {
    return Quellon::Text::WideToUtf8Lenient(ModuleFileName(module));
}

void* FindFunction(ModuleHandle module, const char* name) {
    return reinterpret_cast<void*>(::GetProcAddress(module, name));
}

std::wstring OwnModulePath() {
    return ModuleFileName(reinterpret_cast<HMODULE>(&__ImageBase));
}

}  // namespace Quellon::Platform
