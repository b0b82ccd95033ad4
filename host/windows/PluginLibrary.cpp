#include "PluginLibrary.h"

#include <windows.h>

#include <stdexcept>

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

// A plain load, as the product's host does it: the plug-in's own imports (the C++ runtime) are
// found beside the host program; the companions the plug-in loads itself.
PluginLibrary::PluginLibrary(const std::string& path) {
    std::wstring widePath;
    try {
        widePath = Quellon::Text::Utf8ToWide(path);
    } catch (const std::invalid_argument&) {
        throw std::runtime_error("cannot load plug-in " + path + ": the name is not UTF-8");
    }
    HMODULE module = ::LoadLibraryW(widePath.c_str());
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
