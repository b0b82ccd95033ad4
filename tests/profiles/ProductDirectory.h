#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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
        // Windows refuses the rename for as long as a reader has the old file open.
        for (int attempt = 0;; ++attempt) {
            std::error_code error;
            std::filesystem::rename(temporary, path / "profiles.json", error);
            if (!error) return;
            if (attempt == 2000) throw std::filesystem::filesystem_error("replace", error);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::filesystem::path path;
};

}  // namespace ProfileTests
