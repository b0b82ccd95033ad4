#include "DefaultPlugin.h"

#include <windows.h>

#include <filesystem>
#include <vector>

#include "Utf8.h"

// The product installs the host, the plug-in and its companions in one folder.
std::string DefaultPluginPath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    DWORD length = 0;
    for (;;) {
        length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return "ScannerPlugin.dll";
        if (length < buffer.size()) break;
        buffer.resize(buffer.size() * 2);
    }
    const std::filesystem::path self(std::wstring(buffer.data(), length));
    return Quellon::Text::WideToUtf8Lenient((self.parent_path() / L"ScannerPlugin.dll").wstring());
}
