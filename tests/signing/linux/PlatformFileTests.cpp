// The verifier's file access on Linux: what it refuses to open, and reading through a
// descriptor that the caller lends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "FileSource.h"
#include "QLSignVerify.h"
#include "Signer.h"
#include "SigningInput.h"
#include "TestSupport.h"
#include "Verifier.h"

namespace {

using namespace QLSign;
using namespace QLSignTest;

TEST(PlatformFile, AFifoIsRefusedWithoutBlocking) {
    TestSupport::TempDirectory dir;
    const auto fifo = dir.Path() / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(VerifyFileCode(fifo), kCannotOpen);
}

TEST(PlatformFile, VerifyingLeavesNoFileOpen) {
    TestSupport::TempDirectory dir;
    const std::wstring good = dir.Write("good", Sign(Content(100))).wstring();
    const std::wstring bad = dir.Write("bad", Content(100)).wstring();
    const auto openFiles = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator{});
    };
    const auto before = openFiles();
    for (int i = 0; i < 50; ++i) {
        QLSignVerifyFile(good.c_str(), nullptr);
        QLSignVerifyFile(bad.c_str(), nullptr);
    }
    EXPECT_EQ(openFiles(), before);
}

// What is read is the file behind the descriptor, even after its name was given to another
// file, and the descriptor stays the caller's.
TEST(PlatformFile, ALentDescriptorIsReadAndLeftOpen) {
    TestSupport::TempDirectory dir;
    const Bytes signedBytes = Sign(Content(5000));
    const auto path = dir.Write("lent", signedBytes);
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    std::filesystem::rename(dir.Write("other", Content(5000)), path);
    {
        FileSource file;
        ASSERT_EQ(file.Attach(descriptor), kNoError);
        EXPECT_EQ(file.Length(), static_cast<std::int64_t>(signedBytes.size()));
        EXPECT_EQ(VerifySource(file, file.Length(), BuiltInPublicKeys()), kNoError);
        EXPECT_EQ(file.Attach(descriptor), kCannotOpen) << "one file per source";
    }
    EXPECT_NE(fcntl(descriptor, F_GETFD), -1) << "the descriptor was closed";
    EXPECT_EQ(VerifyFileCode(path), kNoBlock) << "the path names the other file by now";
    close(descriptor);
}

// A file of one digest chunk or less is read whole by the first read: what is read later comes
// from that one read, so a writer that changes the file in between changes nothing that is
// verified. A larger file is read part by part.
TEST(PlatformFile, ASmallFileIsReadOnceWhole) {
    TestSupport::TempDirectory dir;
    for (const std::int64_t size : {std::int64_t{1}, std::int64_t{4096}, FileSource::kReadWhole,
                                    FileSource::kReadWhole + 1}) {
        const auto path = dir.Write("file", Bytes(static_cast<std::size_t>(size), 0x11));
        FileSource file;
        ASSERT_EQ(file.Open(path), kNoError);
        std::uint8_t first = 0;
        std::size_t delivered = 0;
        ASSERT_TRUE(file.Read(&first, 1, delivered));
        const int writer = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        const std::uint8_t changed = 0x22;
        ASSERT_EQ(pwrite(writer, &changed, 1, size - 1), 1);
        close(writer);
        std::uint8_t last = 0;
        ASSERT_TRUE(file.SeekTo(size - 1));
        ASSERT_TRUE(file.Read(&last, 1, delivered));
        ASSERT_EQ(delivered, 1u) << size;
        const bool whole = size <= FileSource::kReadWhole;
        EXPECT_EQ(last, whole ? first : changed)
            << size << (whole ? " bytes: read again after the first read" : " bytes");
        std::uint8_t past = 0;
        ASSERT_TRUE(file.SeekTo(size));
        ASSERT_TRUE(file.Read(&past, 1, delivered));
        EXPECT_EQ(delivered, 0u) << "past the end, " << size << " bytes";
    }
}

TEST(PlatformFile, ALentDescriptorMustBeAReadableRegularFile) {
    TestSupport::TempDirectory dir;
    const int directory = open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(directory, 0);
    FileSource file;
    EXPECT_EQ(file.Attach(directory), kCannotOpen);
    std::uint8_t byte = 0;
    std::size_t delivered = 0;
    EXPECT_FALSE(file.Read(&byte, 1, delivered)) << "nothing attached after a refusal";
    close(directory);
    EXPECT_EQ(FileSource().Attach(-1), kCannotOpen);
}

// Whether `open` (given a terminal's name) leaves a process without a controlling terminal
// without one: run in a child that leaves its session first, as a release job started by a
// service has no terminal. A terminal opened without O_NOCTTY would become its controlling one.
bool TakesNoControllingTerminal(const std::function<void(const std::string&)>& open) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) return false;
    close(slave);
    const pid_t child = fork();
    if (child == 0) {
        if (setsid() < 0) _exit(3);
        open(name);
        // /dev/tty opens only for a process with a controlling terminal.
        _exit(::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC) < 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A terminal named as a file to verify is refused, and does not become the verifier's
// controlling terminal; the signer does not open it at all.
TEST(PlatformFile, ATerminalIsRefusedAndNotTakenAsTheControllingTerminal) {
    EXPECT_TRUE(TakesNoControllingTerminal([](const std::string& name) {
        FileSource file;
        if (file.Open(std::filesystem::path(name)) != kCannotOpen) _exit(4);
    }));
    EXPECT_TRUE(TakesNoControllingTerminal([](const std::string& name) {
        FileSource file;
        try {
            OpenSigningInput(name, file);
            _exit(4);
        } catch (const InputError& e) {
            if (std::string(e.what()) != name + ": not a regular file") _exit(5);
        }
    }));
}

}  // namespace
