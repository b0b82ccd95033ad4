#include "PluginLibrary.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "Utf8.h"

namespace Host {
namespace {

// GetMBPlugin is exported under its C++ name only.
constexpr char kEntryPointSymbol[] =
    "_Z11GetMBPluginSt10shared_ptrIN7Quellon9Utilities28IMessageBusCallbackConnectorEE";

std::string SystemReason(DWORD error) {
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason = length != 0 ? std::string(text, length) : "";
    if (text != nullptr) ::LocalFree(text);
    while (!reason.empty() &&
           (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
        reason.pop_back();
    return reason + (reason.empty() ? "" : " ") + "(error " + std::to_string(error) + ")";
}

}  // namespace

// The plug-in by its full path; its own imports (the C++ runtime) come from its folder or the
// system's, as every later load of the process: from here on nothing is looked up in the
// current directory or on PATH, where anyone may have planted a DLL under an expected name.
// The companions the plug-in loads itself.
PluginLibrary::PluginLibrary(const std::string& path) {
    std::wstring widePath;
    try {
        widePath = Quellon::Text::Utf8ToWide(path);
    } catch (const std::invalid_argument&) {
        throw std::runtime_error("cannot load plug-in " + path + ": the name is not UTF-8");
    }
    if (widePath.find(L'\0') != std::wstring::npos) {
        throw std::runtime_error("cannot load plug-in " + path + ": the name holds a NUL");
    }
    ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    std::replace(widePath.begin(), widePath.end(), L'/', L'\\');
    std::vector<wchar_t> full(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetFullPathNameW(widePath.c_str(), static_cast<DWORD>(full.size()),
                                                full.data(), nullptr);
        if (length == 0) {
            throw std::runtime_error("cannot load plug-in " + path + ": " +
                                     SystemReason(::GetLastError()));
        }
        if (length < full.size()) break;
        full.resize(length + 1);
    }
    HMODULE module = ::LoadLibraryExW(
        full.data(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        throw std::runtime_error("cannot load plug-in " + path + ": " +
                                 SystemReason(::GetLastError()));
    }
    entryPoint = reinterpret_cast<PluginEntryPoint>(
        reinterpret_cast<void*>(::GetProcAddress(module, kEntryPointSymbol)));
    if (entryPoint == nullptr) {
        ::FreeLibrary(module);
        throw std::runtime_error("plug-in " + path + " does not export GetMBPlugin");
    }
    handle = module;
}

PluginLibrary::~PluginLibrary() {
    ::FreeLibrary(static_cast<HMODULE>(handle));
}

}  // namespace Host
