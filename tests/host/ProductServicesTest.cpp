/*
 * Checks that MasterTextReader reads a text from a texts.json nested up to 64 levels and refuses
 * one level more, naming file and line.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ProductServices.h"

namespace {

namespace fs = std::filesystem;

class MasterTextReaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        product = fs::temp_directory_path() / ("texts-" + std::to_string(::getpid()));
        fs::create_directories(product);
    }
    void TearDown() override { fs::remove_all(product); }

    void Write(const std::string& content) {
        std::ofstream(product / "texts.json", std::ios::binary) << content;
    }
    std::string ReadFailure(const std::wstring& key) {
        // Exceptions not derived from runtime_error are not caught here and fail the test.
        try {
            Host::MasterTextReader(product.wstring()).ReadText(key);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "(no error)";
    }

    fs::path product;
};

// The object of texts is one level; an ignored text makes up the rest.
TEST_F(MasterTextReaderTest, NestingIsReadUpToTheLimitAndRefusedOnePast) {
    const auto nestedTo = [](int depth) {
        const auto inner = static_cast<std::size_t>(depth - 1);
        return "{\"#FN_SCANNERMAIN\": \"avscan {[\", \"other\":\n" + std::string(inner, '[') +
               std::string(inner, ']') + "}";
    };
    Write(nestedTo(64));
    EXPECT_EQ(Host::MasterTextReader(product.wstring()).ReadText(L"#FN_SCANNERMAIN"), L"avscan {[");

    Write(nestedTo(65));
    EXPECT_EQ(ReadFailure(L"#FN_SCANNERMAIN"),
              product.string() + "/texts.json:2: arrays and objects nest deeper than 64 levels");
}

}  // namespace
