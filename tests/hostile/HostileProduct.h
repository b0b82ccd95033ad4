#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempDirectory.h"

namespace HostileTest {

// A product directory of its own, with a copy of the signed demo scanner as "avscan", a
// texts.json naming it and an ordinary profiles.json; each case then spoils one part of it.
class HostileProduct {
  public:
    HostileProduct() {
        CopyScanner("avscan");
        Write("texts.json", R"({"#FN_SCANNERMAIN": "avscan"})");
        Write("profiles.json",
              R"([{"name": "Quick scan", "description": "", "file": "quick.qlp", "type": 7}])");
    }
    HostileProduct(const HostileProduct&) = delete;
    HostileProduct& operator=(const HostileProduct&) = delete;

    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path / name, std::ios::binary | std::ios::trunc) << bytes;
    }

    void CopyScanner(const std::string& name) const {
        std::filesystem::copy_file(SIGNED_SCANNER_PATH, path / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }

    std::wstring File(const std::wstring& name) const { return (path / name).wstring(); }

    // The arguments the demo scanner recorded, one per line, once it has run. The scanner
    // runs detached from the host, so its record appears some time after the reply; the wait
    // is bounded only so that a scanner that never runs ends the test instead of hanging it.
    std::optional<std::vector<std::string>> WaitForScan() const {
        const auto record = path / "last-scan.txt";
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The scanner renames its finished record into place; on Windows the name can be
        // visible a moment before the file can be opened, so an open that fails is retried.
        for (;;) {
            if (std::filesystem::exists(record)) {
                std::ifstream in(record);
                if (in.is_open()) {
                    std::vector<std::string> lines;
                    for (std::string line; std::getline(in, line);) lines.push_back(line);
                    return lines;
                }
            }
            if (std::chrono::steady_clock::now() > giveUp) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    bool ScannerRan() const { return std::filesystem::exists(path / "last-scan.txt"); }

    TestSupport::TempDirectory directory;
    const std::filesystem::path path = directory.Path();
};

}  // namespace HostileTest
