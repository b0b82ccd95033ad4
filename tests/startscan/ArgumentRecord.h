#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace StartScanTest {

// What the record_arguments test program found at its start (see RecordArguments.cpp).
struct ArgumentRecord {
    long pid = 0;
    std::vector<std::string> fds;
    std::vector<std::string> blocked;
    std::vector<std::string> ignored;
    std::vector<std::string> argv;
};

inline ArgumentRecord ParseRecord(const std::string& text) {
    ArgumentRecord record;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\0', start);
        if (end == std::string::npos) end = text.size();
        const std::string field = text.substr(start, end - start);
        start = end + 1;
        const auto equals = field.find('=');
        const std::string key = field.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : field.substr(equals + 1);
        if (key == "pid") record.pid = std::stol(value);
        if (key == "fd") record.fds.push_back(value);
        if (key == "blocked") record.blocked.push_back(value);
        if (key == "ignored") record.ignored.push_back(value);
        if (key == "arg") record.argv.push_back(value);
    }
    return record;
}

// The program runs detached, so its record appears some time after it was started. The file
// is taken once it opens and holds something: under Wine a file just renamed into place can
// exist and still fail to open for a moment. The bound only keeps a broken start from hanging
// the test; it measures nothing.
inline std::optional<std::string> WaitForFile(const std::filesystem::path& path) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        if (std::ifstream in{path, std::ios::binary}) {
            std::string text(std::istreambuf_iterator<char>(in), {});
            if (!text.empty()) return text;
        }
        if (std::chrono::steady_clock::now() > giveUp) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

inline std::optional<ArgumentRecord> WaitForRecord(const std::filesystem::path& program) {
    auto text = WaitForFile(program.string() + ".record");
    if (!text) return std::nullopt;
    return ParseRecord(*text);
}

}  // namespace StartScanTest
