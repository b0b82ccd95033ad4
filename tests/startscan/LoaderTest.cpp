#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Loader.h"
#include "TempDirectory.h"

namespace {

TEST(LoaderTest, VerifiesExactlyAnIntactSignedFile) {
    TestSupport::TempDirectory directory;
    const auto signedCopy = directory.CopyProgram(SIGNED_RECORD_ARGUMENTS_PATH, "signed copy");
    const auto altered = directory.CopyProgram(SIGNED_RECORD_ARGUMENTS_PATH, "altered copy");
    {
        std::fstream file(altered, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(300);
        const char byte = static_cast<char>(file.get() ^ 0x80);
        file.seekp(300);
        file.put(byte);
    }
    // The signed file without its last byte: the signature block at its end is cut short.
    std::string shortened(std::filesystem::file_size(signedCopy) - 1, '\0');
    std::ifstream(signedCopy, std::ios::binary)
        .read(shortened.data(), static_cast<std::streamsize>(shortened.size()));
    const auto truncated = directory.Write("truncated copy", shortened);
    const auto unsignedCopy = directory.CopyProgram(RECORD_ARGUMENTS_PATH, "unsigned copy");

    Quellon::Utilities::Loader loader;
    EXPECT_TRUE(loader.VerifyBinary(signedCopy.wstring()));
    EXPECT_FALSE(loader.VerifyBinary(altered.wstring()));
    EXPECT_FALSE(loader.VerifyBinary(truncated.wstring()));
    EXPECT_FALSE(loader.VerifyBinary(unsignedCopy.wstring()));
    EXPECT_FALSE(loader.VerifyBinary((directory.Path() / "missing").wstring()));
    EXPECT_FALSE(loader.VerifyBinary(L""));
    // Cut short at the NUL, the path would name the signed copy and vouch for another file.
    EXPECT_FALSE(
        loader.VerifyBinary(signedCopy.wstring() + std::wstring(1, L'\0') + L" unsigned copy"));
}

}  // namespace
