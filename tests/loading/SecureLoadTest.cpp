#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "Exception.h"
#include "FakeVerifier.h"
#include "Helper.h"
#include "LoadQuellonSignedBinary.h"
#include "Platform.h"
#include "ProcessFiles.h"
#include "TempDirectory.h"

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

std::string Contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `bytes` over the file's own inode, as a writer that ignores locks would.
void RewriteInPlace(const std::filesystem::path& file, const std::string& bytes) {
    const int out = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(out, 0);
    ASSERT_EQ(::write(out, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(out);
}

int Identity(void* module) {
    auto identity = reinterpret_cast<int (*)()>(::dlsym(module, "FixtureAIdentity"));
    return identity != nullptr ? identity() : 0;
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
    TestSupport::TempDirectory scratch{LOADING_SCRATCH_DIR};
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
        EXPECT_FALSE(TestSupport::HoldsOpen(scratch / "libFixture.so"));
        EXPECT_FALSE(TestSupport::MapsMemoryCopyOf(scratch / "libFixture.so"));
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
    EXPECT_FALSE(TestSupport::HoldsOpen(scratch / "libText.so"));
}

// A file lock would only let any reader of the library block its load; nothing is locked.
TEST_F(SecureLoadTest, AnExclusiveLockOfAnotherProcessDoesNotStopTheLoad) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int file = ::open((scratch / "libFixture.so").c_str(), O_RDONLY);
        const char locked = ::flock(file, LOCK_EX) == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &locked, 1);
        ::pause();
        _exit(0);
    }
    char locked = 0;
    ASSERT_EQ(::read(ready[0], &locked, 1), 1);
    ASSERT_EQ(locked, 'y');
    const auto loaded = Quellon::Utilities::LoadSignedModule((scratch / "libFixture.so").string());
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_NE(loaded.module, nullptr) << Quellon::Platform::LastLoadFailure();
    EXPECT_EQ(Identity(loaded.module), 'A');
    Quellon::Platform::ReleaseModule(loaded.module);
}

// Writes to the library file after the check, or after the load, never reach the process:
// what was verified is a sealed copy, and that copy is what runs.
TEST_F(SecureLoadTest, RewritingTheFileAfterTheCheckOrTheLoadChangesNothingThatRuns) {
    const std::string genuine = Contents(scratch / "libFixture.so");
    const std::string impostor = Contents(IMPOSTOR_PATH);
    for (const bool afterLoad : {false, true}) {
        SCOPED_TRACE(afterLoad ? "after the load" : "after the check");
        RewriteInPlace(scratch / "libFixture.so", genuine);
        if (!afterLoad) {
            FakeVerifier::OnNextCall([&] { RewriteInPlace(scratch / "libFixture.so", impostor); });
        }
        const auto loaded =
            Quellon::Utilities::LoadSignedModule((scratch / "libFixture.so").string());
        ASSERT_NE(loaded.module, nullptr) << Quellon::Platform::LastLoadFailure();
        EXPECT_EQ(FakeVerifier::LastContents(), genuine);
        if (afterLoad) RewriteInPlace(scratch / "libFixture.so", impostor);
        EXPECT_EQ(Identity(loaded.module), 'A');
        EXPECT_TRUE(TestSupport::MapsMemoryCopyOf(scratch / "libFixture.so"));

        // Loaded again while it is held, the library is the same module from the same copy.
        const auto again =
            Quellon::Utilities::LoadSignedModule((scratch / "libFixture.so").string());
        EXPECT_EQ(again.module, loaded.module);
        EXPECT_EQ(Identity(again.module), 'A');
        Quellon::Platform::ReleaseModule(again.module);
        Quellon::Platform::ReleaseModule(loaded.module);
        EXPECT_FALSE(TestSupport::MapsMemoryCopyOf(scratch / "libFixture.so"));
        EXPECT_FALSE(TestSupport::HoldsOpen(scratch / "libFixture.so"));
    }
}

// The library that the process already has mapped (a host linked it) is verified and handed back
// as it is, not loaded a second time from a copy.
TEST_F(SecureLoadTest, ALibraryThatTheProcessHasMappedIsReusedOnlyWhenItVerifies) {
    void* mapped = ::dlopen((scratch / "libFixture.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(mapped, nullptr);
    const auto loaded = Quellon::Utilities::LoadSignedModule((scratch / "libFixture.so").string());
    EXPECT_EQ(loaded.module, mapped);
    EXPECT_EQ(FakeVerifier::LastContents(), Contents(scratch / "libFixture.so"));
    EXPECT_FALSE(TestSupport::MapsMemoryCopyOf(scratch / "libFixture.so"));
    Quellon::Platform::ReleaseModule(loaded.module);

    FakeVerifier::Answer(0, 9);
    EXPECT_THROW(Quellon::Utilities::LoadSignedModule((scratch / "libFixture.so").string()),
                 Exception);
    ::dlclose(mapped);
}

// A writer who opened the library while it was writable to them keeps writing through that
// descriptor after its mode is tightened, and the pages of a module mapped from the file show
// what they write: a mapped library that anyone holds open for writing is not reused.
TEST_F(SecureLoadTest, AMappedLibraryThatSomeoneHoldsOpenForWritingIsRefused) {
    void* mapped = ::dlopen((scratch / "libFixture.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(mapped, nullptr);
    const int writer = ::open((scratch / "libFixture.so").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const int callsBefore = FakeVerifier::Calls();
    const Exception error = RaisedBy(
        [&] { Quellon::Utilities::LoadSignedModule((scratch / "libFixture.so").string()); });
    EXPECT_EQ(error.GetFullMessage(),
              L"Could not lock the binary before secure loading. File: " +
                  Wide(scratch / "libFixture.so") +
                  L" (another process holds it open for writing, and the pages of the module "
                  L"mapped from it show what it writes) (ErrorCode: " +
                  std::to_wstring(ETXTBSY) + L")");
    EXPECT_EQ(FakeVerifier::Calls(), callsBefore) << "refused before the check";

    ::close(writer);
    const auto loaded = Quellon::Utilities::LoadSignedModule((scratch / "libFixture.so").string());
    EXPECT_EQ(loaded.module, mapped) << "without the writer it is reused";
    Quellon::Platform::ReleaseModule(loaded.module);
    ::dlclose(mapped);
}

// On an overlay the lease is taken on the overlay's inode, which a descriptor opened through a
// layer's own path does not count: the layer's file that holds the data is leased as well. The
// writer opened the file through the upper layer (a copied-up file) or the lower one (a file not
// yet copied up), as someone could while it was still writable to them.
TEST_F(SecureLoadTest, AMappedLibraryOnAnOverlayIsRefusedWhileItsLayerHoldsAWriter) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) GTEST_SKIP() << "mounting an overlay needs root";
    int refused = 0;
    int attacks = 0;
    for (const char* layer : {"upper", "lower"}) {
        SCOPED_TRACE(layer);
        const fs::path base = scratch / (std::string("overlay ") + layer);
        for (const char* folder : {"lower", "upper", "work", "merged"}) {
            fs::create_directories(base / folder);
        }
        fs::copy_file(FIXTURE_A_PATH, base / layer / "libFixture.so");
        const std::string options = "lowerdir=" + (base / "lower").string() +
                                    ",upperdir=" + (base / "upper").string() +
                                    ",workdir=" + (base / "work").string();
        if (::mount("overlay", (base / "merged").c_str(), "overlay", 0, options.c_str()) != 0) {
            GTEST_SKIP() << "overlayfs cannot be mounted here: " << std::strerror(errno);
        }
        struct Unmount {
            fs::path at;
            ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
        } unmount{base / "merged"};
        const fs::path merged = base / "merged" / "libFixture.so";
        void* mapped = ::dlopen(merged.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(mapped, nullptr) << ::dlerror();
        const int writer = ::open((base / layer / "libFixture.so").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);

        // The window: the overlay's own inode shows no writer.
        const int reader = ::open(merged.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(::fcntl(reader, F_SETLEASE, F_RDLCK), 0) << "the overlay saw the writer";
        ::fcntl(reader, F_SETLEASE, F_UNLCK);
        ::close(reader);

        ++attacks;
        try {
            Quellon::Utilities::LoadSignedModule(merged.string());
        } catch (const Exception& error) {
            EXPECT_EQ(error.GetErrorCode(), static_cast<std::uint64_t>(ETXTBSY));
            EXPECT_NE(error.GetFullMessage().find(L"another process holds it open for writing"),
                      std::wstring::npos);
            ++refused;
        }
        ::close(writer);
        const auto loaded = Quellon::Utilities::LoadSignedModule(merged.string());
        EXPECT_EQ(loaded.module, mapped) << "without the writer it is reused";
        Quellon::Platform::ReleaseModule(loaded.module);
        ::dlclose(mapped);
    }
    EXPECT_EQ(refused, attacks) << refused << " of " << attacks
                                << " mapped libraries with a writer in their layer refused";
}

TEST_F(SecureLoadTest, AFileThatAnotherUserCouldChangeIsRefusedAtTheLock) {
    const int callsBefore = FakeVerifier::Calls();
    ASSERT_EQ(::chmod(scratch.Path().c_str(), 0757), 0);
    const std::wstring path = Wide(scratch / "libFixture.so");
    const Exception error = RaisedBy(
        [&] { Quellon::Utilities::LoadSignedModule(std::filesystem::path(path).string()); });
    ::chmod(scratch.Path().c_str(), 0755);
    EXPECT_EQ(error.GetFullMessage(),
              L"Could not lock the binary before secure loading. File: " + path + L" (" +
                  Wide(scratch.Path()) + L" (owner uid " + std::to_wstring(::geteuid()) +
                  L", mode 0757) can be changed by a user other than root" +
                  (::geteuid() == 0 ? L"" : L" or uid " + std::to_wstring(::geteuid())) +
                  L") (ErrorCode: 13)");
    EXPECT_EQ(error.GetSourceLocation(), L"Source\\LoadQuellonSignedBinary Line:97");
    EXPECT_EQ(FakeVerifier::Calls(), callsBefore);
    EXPECT_FALSE(TestSupport::HoldsOpen(scratch / "libFixture.so"));
}

// Whatever leaves the check, the file is let go and nothing is loaded; the loader's own
// Exception leaves as the very object raised, not as a copy cut down to the base class.
TEST_F(SecureLoadTest, AFailureInsideTheCheckReleasesTheLockAndPassesOnUnchanged) {
    struct InjectedFault : Exception {
        InjectedFault() : Exception(L"injected", {L"test", 1}) {}
    };
    FakeVerifier::OnNextCall([] { throw InjectedFault(); });
    EXPECT_THROW(Quellon::Utilities::LoadSignedModule((scratch / "libFixture.so").string()),
                 InjectedFault);
    EXPECT_FALSE(TestSupport::HoldsOpen(scratch / "libFixture.so"));

    FakeVerifier::OnNextCall([] { throw std::bad_alloc(); });
    EXPECT_THROW(Quellon::Utilities::LoadSignedModule((scratch / "libFixture.so").string()),
                 std::bad_alloc);
    EXPECT_FALSE(TestSupport::HoldsOpen(scratch / "libFixture.so"));
    EXPECT_FALSE(TestSupport::MapsMemoryCopyOf(scratch / "libFixture.so"));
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

// A companion larger than any real library (256 MiB) is refused by its size at the lock step,
// before the verifier, which makes the sealed copy, is called: no memory file is made and
// nothing is read. Sparse, so that it costs no disk.
TEST_F(SecureLoadTest, AFileLargerThanACompanionMayBeIsRefusedBeforeAnyCopy) {
    const auto huge = scratch / "libHuge.so";
    for (const off_t size : {(off_t{256} << 20) + 1, (off_t{2} << 30) - 1, off_t{4} << 30}) {
        SCOPED_TRACE(size);
        {
            const int out = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(out, 0);
            ASSERT_EQ(::ftruncate(out, size), 0);
            ::close(out);
        }
        const int callsBefore = FakeVerifier::Calls();
        const Exception error =
            RaisedBy([&] { Quellon::Utilities::LoadSignedModule(huge.string()); });
        EXPECT_EQ(error.GetFullMessage(),
                  L"Could not lock the binary before secure loading. File: " + Wide(huge) +
                      L" (it is " + std::to_wstring(size) +
                      L" bytes, more than the 268435456 bytes (256 MiB) that a companion library "
                      L"may have) (ErrorCode: " +
                      std::to_wstring(EFBIG) + L")");
        EXPECT_EQ(FakeVerifier::Calls(), callsBefore) << "the copy was begun";
        EXPECT_FALSE(TestSupport::MapsMemoryCopyOf(huge));
        EXPECT_FALSE(TestSupport::HoldsOpen(huge));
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
    void* module = binary.Load();
    binary.Unlock();
    ASSERT_NE(module, nullptr) << Quellon::Platform::LastLoadFailure();

    EXPECT_EQ(Identity(module), 'A');
    // The verifier read the locked file, not what the path names now.
    EXPECT_EQ(FakeVerifier::LastContents(), Contents(FIXTURE_A_PATH));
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

// A refusal names the folder at fault with every byte of its name, also one that is not UTF-8
// (a Latin-1 "Büro" reached through a link): each byte as the character of its value, none
// sign-extended past U+10FFFF.
TEST_F(SecureLoadTest, ARefusalNamesAFolderWhoseNameIsNotUtf8ByteForByte) {
    const std::string latin1 = "B\xFCro";
    const auto folder = scratch / latin1;
    std::filesystem::create_directory(folder);
    std::filesystem::copy_file(FIXTURE_A_PATH, folder / "libFixture.so");
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    std::filesystem::create_directory_symlink(latin1, scratch / "link");

    const auto opened = Quellon::Platform::OpenLocked(Wide(scratch / "link" / "libFixture.so"));
    EXPECT_EQ(opened, Quellon::Platform::kNoFile);
    const std::wstring reason = Quellon::Platform::LastOpenFailure();
    EXPECT_NE(reason.find(Wide(scratch.Path()) + L"/B\u00FCro"), std::wstring::npos)
        << std::string(reason.begin(), reason.end());
    for (const wchar_t character : reason) {
        EXPECT_LE(static_cast<unsigned long>(character), 0x10FFFFul) << "a sign-extended byte";
    }
}

}  // namespace
