#include "DefaultPlugin.h"

#include <filesystem>

// Installed, the plug-in has a folder of its own under lib/; in a build tree it lies in lib/.
std::string DefaultPluginPath() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "libScannerPlugin.so";
    const auto prefix = self.parent_path().parent_path();
    const auto installed = prefix / MBHOST_PLUGIN_DIR / "libScannerPlugin.so";
    if (std::filesystem::exists(installed, error)) return installed.string();
    return (prefix / "lib" / "libScannerPlugin.so").string();
}
