#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "TempDirectory.h"

namespace ProfileTests {

// A product directory of its own for the running test, removed again afterwards, with a
// texts.json whose scanner is missing.
class ProductDirectory {
  public:
    ProductDirectory() {
        directory.Write("texts.json", R"({"#FN_SCANNERMAIN": "missing-scanner"})");
    }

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

    TestSupport::TempDirectory directory;
    const std::filesystem::path path = directory.Path();
};

}  // namespace ProfileTests
