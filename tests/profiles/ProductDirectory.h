#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace ProfileTests {

// A product directory of its own for the running test, removed again afterwards.
class ProductDirectory {
  public:
    ProductDirectory() {
        path = std::filesystem::temp_directory_path() /
               ("profiles-product-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
        std::ofstream(path / "texts.json") << R"({"#FN_SCANNERMAIN": "missing-scanner"})";
    }
    ~ProductDirectory() { std::filesystem::remove_all(path); }
    ProductDirectory(const ProductDirectory&) = delete;
    ProductDirectory& operator=(const ProductDirectory&) = delete;

    // Replaces profiles.json as the product does: written aside, then renamed over the old one.
    void WriteProfiles(const std::string& content) const {
        const auto temporary = path / "profiles.json.tmp";
        std::ofstream(temporary, std::ios::binary) << content;
        std::filesystem::rename(temporary, path / "profiles.json");
    }

    std::filesystem::path path;
};

}  // namespace ProfileTests
