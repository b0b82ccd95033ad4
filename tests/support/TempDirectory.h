#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace TestSupport {

// A fresh directory for one test, removed again at the end: the one scratch directory of every
// suite. It is named after the running test with a blank in the name, so that every path built
// under it checks that blanks survive; below the system's temporary directory, or below `base`
// (the build tree, where hard links to built files work).
class TempDirectory {
  public:
    explicit TempDirectory(
        const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
        static std::atomic<int> counter{0};
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = test != nullptr
                               ? std::string(test->test_suite_name()) + "." + test->name()
                               : std::string("test");
        for (char& c : name) {
            if (c == '/') c = '_';  // parameterised tests are named "Name/N"
        }
        name += " " + std::to_string(std::random_device{}()) + "." + std::to_string(counter++);
        path_ = base / name;
        std::filesystem::create_directories(path_);
    }
    ~TempDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const {
        return path_ / name;
    }

    // Writes a file below the directory, making the folders on the way.
    std::filesystem::path Write(const std::filesystem::path& relative,
                                const std::string& text) const {
        const auto file = Prepare(relative);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        return file;
    }
    std::filesystem::path Write(const std::filesystem::path& relative,
                                const std::vector<std::uint8_t>& bytes) const {
        const auto file = Prepare(relative);
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return file;
    }

    // A copy of an executable that its owner may run; copy_file keeps the source's
    // permissions.
    std::filesystem::path CopyProgram(const std::filesystem::path& source,
                                      const std::filesystem::path& relative) const {
        const auto file = Prepare(relative);
        std::filesystem::copy_file(source, file, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(file, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
        return file;
    }

  private:
    std::filesystem::path Prepare(const std::filesystem::path& relative) const {
        const auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        return file;
    }

    std::filesystem::path path_;
};

}  // namespace TestSupport
