#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace StartScanTest {

// A fresh directory per test, removed afterwards. Its name holds blanks, so every path built
// under it checks that blanks survive.
class TestDirectory {
  public:
    TestDirectory() {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "startscan test " + std::to_string(::getpid()) + " " + test->name();
        for (char& c : name)
            if (c == '/') c = '_';  // parameterised tests are named "Name/N"
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TestDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TestDirectory(const TestDirectory&) = delete;
    TestDirectory& operator=(const TestDirectory&) = delete;

    const std::filesystem::path& Path() const { return path_; }

    std::filesystem::path Write(const std::filesystem::path& relative, const std::string& text) {
        const auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        return file;
    }

    // A copy of an executable; copy_file keeps the source's permissions.
    std::filesystem::path CopyProgram(const std::filesystem::path& source,
                                      const std::filesystem::path& relative) {
        const auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::filesystem::copy_file(source, file, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(file, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
        return file;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace StartScanTest
