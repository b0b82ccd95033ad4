#include "DefaultPlugin.h"

#include <filesystem>

std::string DefaultPluginPath() {
    std::error_code error;
    auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "libScannerPlugin.so";
    return (self.parent_path().parent_path() / "lib" / "libScannerPlugin.so").string();
}
