#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace TestSupport {

// Creates a directory that did not exist before, named `prefix` and a random number, in the
// system's temporary directory. The caller removes it.
inline std::filesystem::path MakeUniqueDirectory(const std::string& prefix) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto path =
            std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(random()));
        if (std::filesystem::create_directory(path)) return path;
    }
    throw std::runtime_error("no free name for a temporary directory " + prefix + "-*");
}

}  // namespace TestSupport
