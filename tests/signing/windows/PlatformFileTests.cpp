// The verifier's file access on Windows: it opens with every sharing mode, so a file that the
// caller holds locked against writers is still verified; and it reads through a handle that
// the caller lends.
#include <gtest/gtest.h>
#include <windows.h>

#include "FileSource.h"
#include "QLSignVerify.h"
#include "TestSupport.h"
#include "Verifier.h"

namespace {

using namespace QLSign;
using namespace QLSignTest;

HANDLE OpenDenyingWriters(const std::filesystem::path& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(PlatformFile, AFileLockedAgainstWritersIsStillVerified) {
    TestSupport::TempDirectory dir;
    const auto path = dir.Write("locked", Sign(Content(5000)));
    const HANDLE lock = OpenDenyingWriters(path);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    EXPECT_EQ(VerifyFileCode(path), 0);
    // The verifier asked for reading only: the lock still keeps writers out afterwards.
    const HANDLE writer =
        CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    CloseHandle(lock);
}

// A file can be opened without sharing only while nobody else has it open.
TEST(PlatformFile, VerifyingLeavesNoFileOpen) {
    TestSupport::TempDirectory dir;
    const auto good = dir.Write("good", Sign(Content(100)));
    const auto bad = dir.Write("bad", Content(100));
    for (int i = 0; i < 50; ++i) {
        QLSignVerifyFile(good.c_str(), nullptr);
        QLSignVerifyFile(bad.c_str(), nullptr);
    }
    for (const auto& path : {good, bad}) {
        const HANDLE alone = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(alone, INVALID_HANDLE_VALUE) << path.string() << ": error " << GetLastError();
        if (alone != INVALID_HANDLE_VALUE) CloseHandle(alone);
    }
}

TEST(PlatformFile, ALentHandleIsReadAndLeftOpen) {
    TestSupport::TempDirectory dir;
    const Bytes signedBytes = Sign(Content(5000));
    const auto path = dir.Write("lent", signedBytes);
    const HANDLE lock = OpenDenyingWriters(path);
    ASSERT_NE(lock, INVALID_HANDLE_VALUE);
    {
        FileSource file;
        ASSERT_EQ(file.Attach(lock), kNoError);
        EXPECT_EQ(file.Length(), static_cast<std::int64_t>(signedBytes.size()));
        EXPECT_EQ(VerifySource(file, file.Length(), BuiltInPublicKeys()), kNoError);
        EXPECT_EQ(file.Attach(lock), kCannotOpen) << "one file per source";
    }
    LARGE_INTEGER size;
    EXPECT_TRUE(GetFileSizeEx(lock, &size)) << "the handle was closed";
    CloseHandle(lock);
}

TEST(PlatformFile, ALentHandleMustBeAReadableRegularFile) {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    ASSERT_TRUE(CreatePipe(&read, &write, nullptr, 0));
    FileSource file;
    EXPECT_EQ(file.Attach(read), kCannotOpen);
    std::uint8_t byte = 0;
    std::size_t delivered = 0;
    EXPECT_FALSE(file.Read(&byte, 1, delivered)) << "nothing attached after a refusal";
    CloseHandle(read);
    CloseHandle(write);
    EXPECT_EQ(FileSource().Attach(INVALID_HANDLE_VALUE), kCannotOpen);
}

}  // namespace
