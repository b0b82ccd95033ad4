#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Exception.h"
#include "FakeVerifier.h"
#include "Helper.h"
#include "LoadQuellonSignedBinary.h"
#include "ScratchDirectory.h"

namespace {

using Quellon::Utilities::Exception;
using Quellon::Utilities::LoadQuellonSignedBinary;

std::wstring Wide(const std::filesystem::path& path) {
    return path.wstring();
}

// The directory of this test program, where bare names resolve: the loading code is linked in.
std::wstring OwnDirectory() {
    return Wide(std::filesystem::read_symlink("/proc/self/exe").parent_path()) + L"/";
}

// True when a writer that respects locks could take the file at once.
bool WriterCanLock(const std::filesystem::path& path) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    const bool locked = ::flock(file, LOCK_EX | LOCK_NB) == 0;
    ::close(file);
    return locked;
}

template <class Action>
Exception RaisedBy(Action action) {
    try {
        action();
    } catch (const Exception& error) {
        return error;
    }
    ADD_FAILURE() << "no Exception raised";
    return Exception(L"", {L"", 0});
}

class SecureLoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        FakeVerifier::Answer(1, 0);
        std::filesystem::copy_file(FIXTURE_A_PATH, scratch / "libFixture.so");
    }
    ScratchDirectory scratch;
};

TEST(ModuleNameTest, ResolvesAsWrittenWithSlashesOnly) {
    struct Case {
        std::wstring name;
        std::wstring resolved;
    };
    const Case cases[] = {
        {L"Lib.so", OwnDirectory() + L"Lib.so"},
        {L"sub\\Lib.so", OwnDirectory() + L"sub/Lib.so"},
        {L"C:\\Prog\\Lib.dll", L"C:/Prog/Lib.dll"},
        {L"D:/Libs\\Lib.dll", L"D:/Libs/Lib.dll"},
        {L"/opt/lib\\x.so", L"/opt/lib/x.so"},
    };
    for (const auto& c : cases) {
        std::wstring name = c.name;
        Quellon::Utilities::ResolveModulePath(name);
        EXPECT_EQ(name, c.resolved);
    }
}

TEST(ModuleNameTest, EmptyNameRaisesWithoutCode) {
    const Exception error = RaisedBy([] {
        std::wstring name;
        Quellon::Utilities::ResolveModulePath(name);
    });
    EXPECT_EQ(error.GetFullMessage(), L"Module name is empty");
    EXPECT_EQ(error.GetErrorCode(), Exception::kNoCode);
    EXPECT_EQ(error.GetSourceLocation(), L"Source\\Helper Line:78");
    EXPECT_THROW(LoadQuellonSignedBinary(""), Exception);
}

TEST(ModuleNameTest, WidensTheWholeName) {
    const std::string longName = std::string(300, 'n') + ".so";
    EXPECT_EQ(Quellon::Utilities::WidenModuleName(longName), std::wstring(300, L'n') + L".so");
    EXPECT_EQ(Quellon::Utilities::WidenModuleName("caf\xc3\xa9.so"), L"caf\u00e9.so");
    EXPECT_EQ(Quellon::Utilities::WidenModuleName(std::string("a.so\0b", 6)), L"a.so");
    EXPECT_EQ(Quellon::Utilities::WidenModuleName("\xff.so"), L"\u00ff.so");
}

TEST_F(SecureLoadTest, MissingFileFailsAtTheLockBeforeTheVerifier) {
    const int callsBefore = FakeVerifier::Calls();
    const std::wstring path = Wide(scratch / "libAbsent.so");
    const Exception error = RaisedBy(
        [&] { Quellon::Utilities::LoadSignedModule(std::filesystem::path(path).string()); });
    EXPECT_EQ(error.GetFullMessage(), L"Could not lock the binary before secure loading. File: " +
                                          path + L" (ErrorCode: 2)");
    EXPECT_EQ(error.GetSourceLocation(), L"Source\\LoadQuellonSignedBinary Line:97");
    EXPECT_EQ(FakeVerifier::Calls(), callsBefore);
}

TEST_F(SecureLoadTest, UnsignedFileIsNotLoadedAndIsUnlockedAfterwards) {
    for (const std::int32_t code : {9, -1}) {
        FakeVerifier::Answer(0, code);
        const std::wstring path = Wide(scratch / "libFixture.so");
        const Exception error = RaisedBy(
            [&] { Quellon::Utilities::LoadSignedModule((scratch / "libFixture.so").string()); });
        EXPECT_EQ(error.GetFullMessage(), L"QLSign check failed with QLSign error code " +
                                              std::to_wstring(static_cast<std::uint32_t>(code)) +
                                              L". (File may be corrupted) File: " + path);
        EXPECT_EQ(error.GetErrorCode(), Exception::kNoCode);
        EXPECT_EQ(error.GetSourceLocation(), L"Source\\LoadQuellonSignedBinary Line:138");
        EXPECT_TRUE(WriterCanLock(scratch / "libFixture.so"));
        EXPECT_EQ(::dlopen((scratch / "libFixture.so").c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr);
    }
}

TEST_F(SecureLoadTest, FileThatIsNoLibraryGivesNoModuleAndKeepsTheReason) {
    std::ofstream(scratch / "libText.so") << "not a library";
    const auto loaded = Quellon::Utilities::LoadSignedModule((scratch / "libText.so").string());
    EXPECT_EQ(loaded.module, nullptr);
    EXPECT_NE(Quellon::Platform::LastError(), 0u);
    EXPECT_NE(Quellon::Platform::LastLoadFailure(), "");
    EXPECT_EQ(loaded.path, Wide(scratch / "libText.so"));
    EXPECT_TRUE(WriterCanLock(scratch / "libText.so"));
}

TEST_F(SecureLoadTest, LockLetsReadersInAndKeepsLockingWritersOut) {
    LoadQuellonSignedBinary binary((scratch / "libFixture.so").string());
    binary.Lock();
    EXPECT_FALSE(WriterCanLock(scratch / "libFixture.so"));
    EXPECT_TRUE(std::ifstream(scratch / "libFixture.so").good());
    binary.Unlock();
    EXPECT_TRUE(WriterCanLock(scratch / "libFixture.so"));
    binary.Unlock();  // nothing held: does nothing
}

TEST_F(SecureLoadTest, FileHeldByAWriterCannotBeLocked) {
    const int writer = ::open((scratch / "libFixture.so").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(writer, LOCK_EX), 0);
    LoadQuellonSignedBinary binary((scratch / "libFixture.so").string());
    const Exception error = RaisedBy([&] { binary.Lock(); });
    EXPECT_EQ(error.GetErrorCode(), static_cast<std::uint64_t>(EWOULDBLOCK));
    ::close(writer);
}

TEST_F(SecureLoadTest, OnlyRegularFilesCanBeLocked) {
    std::filesystem::create_directory(scratch / "libDirectory.so");
    ASSERT_EQ(::mkfifo((scratch / "libPipe.so").c_str(), 0600), 0);
    struct Case {
        const char* name;
        int error;
    };
    for (const Case c : {Case{"libDirectory.so", EISDIR}, Case{"libPipe.so", EINVAL}}) {
        LoadQuellonSignedBinary binary((scratch / c.name).string());
        const Exception error = RaisedBy([&] { binary.Lock(); });
        EXPECT_EQ(error.GetErrorCode(), static_cast<std::uint64_t>(c.error)) << c.name;
    }
}

// The file that is loaded is the file that was verified, whatever is renamed over the path in
// between.
TEST_F(SecureLoadTest, FileReplacedAfterTheLockIsNotWhatGetsLoaded) {
    std::filesystem::copy_file(IMPOSTOR_PATH, scratch / "libImpostor.so");
    LoadQuellonSignedBinary binary((scratch / "libFixture.so").string());
    binary.Lock();
    std::filesystem::rename(scratch / "libImpostor.so", scratch / "libFixture.so");
    binary.Verify();
    const std::wstring verified = FakeVerifier::LastPath();
    void* module = binary.Load();
    binary.Unlock();
    ASSERT_NE(module, nullptr) << Quellon::Platform::LastLoadFailure();

    auto identity = reinterpret_cast<int (*)()>(::dlsym(module, "FixtureAIdentity"));
    ASSERT_NE(identity, nullptr);
    EXPECT_EQ(identity(), 'A');
    EXPECT_NE(verified, binary.GetPath());  // the verifier read the locked file, not the path
    EXPECT_EQ(Quellon::Platform::FindLoadedModule(binary.GetPath()), module);
    EXPECT_EQ(Quellon::Platform::LoadedModulePath(module), (scratch / "libFixture.so").string());
    EXPECT_TRUE(Quellon::Platform::ReleaseModule(module));
    EXPECT_EQ(Quellon::Platform::FindLoadedModule(binary.GetPath()), nullptr);
}

// A descriptor number is reused once closed; a library loaded through it earlier must not be
// handed back for another file opened under the same number.
TEST_F(SecureLoadTest, ReusedDescriptorNumberLoadsTheNewFile) {
    std::filesystem::copy_file(IMPOSTOR_PATH, scratch / "libImpostor.so");
    const auto first = Quellon::Utilities::LoadSignedModule((scratch / "libFixture.so").string());
    const auto second = Quellon::Utilities::LoadSignedModule((scratch / "libImpostor.so").string());
    ASSERT_NE(first.module, nullptr);
    ASSERT_NE(second.module, nullptr);
    EXPECT_NE(first.module, second.module);
    auto identity = reinterpret_cast<int (*)()>(::dlsym(second.module, "FixtureAIdentity"));
    EXPECT_EQ(identity(), 'X');
    Quellon::Platform::ReleaseModule(first.module);
    Quellon::Platform::ReleaseModule(second.module);
}

}  // namespace
