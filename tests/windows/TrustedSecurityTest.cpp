// The Windows rule of a trusted place, over security descriptors: built from SDDL for every case
// the rule decides, and read from real files and folders as Wine reports them.

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "HeldFile.h"
#include "InstallFolderSddl.h"
#include "TrustedSecurity.h"
#include "WindowsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using Quellon::Windows::UntrustedSecurity;

// The user the rule runs for in the table.
constexpr wchar_t kUser[] = L"S-1-5-21-1111-2222-3333-1001";
// The service SID is spelled out because SDDL has no two-letter alias for it, unlike SY, BA or BU;
// the rows below splice it into their strings.
constexpr wchar_t kInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// The SDDL and SID conversions allocate their results with LocalAlloc, so these must go back
// through LocalFree, not delete. Taking void* lets one deleter serve both descriptors and SIDs,
// and unique_ptr skips it for null.
struct LocalFreeDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// Parses the SDDL into a descriptor and puts it to the rule as kUser: an empty result means
// trusted, otherwise it holds the reason. The parse is checked with EXPECT_NE because gtest's
// ASSERT macros cannot be used in a function that returns a value.
std::optional<std::wstring> Judge(const std::wstring& sddl, bool volumeRoot) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_NE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, nullptr),
              0)
        << WindowsTest::Narrow(sddl);
    const std::unique_ptr<void, LocalFreeDeleter> ownedDescriptor(descriptor);
    PSID user = nullptr;
    ::ConvertStringSidToSidW(kUser, &user);
    const std::unique_ptr<void, LocalFreeDeleter> ownedUser(user);
    // Both owners outlive this call, and the reason comes back as a string of its own, so nothing
    // returned points into the freed descriptor or SID.
    return UntrustedSecurity(descriptor, user, L"X:\\place", volumeRoot);
}

// Each row differs in owner, ACE type, flags or access mask. The masks are file rights: 0x1200a9
// is read and execute, 0x1301bf is modify, 0x4 is append (add subfolder on a folder) and 0x40 is
// delete child. So 0x1200e9 is 0x1200a9 plus 0x40, and that one extra bit turns a harmless
// Everyone entry into a refused one.
TEST(TrustedSecurityTest, OnlySystemAdministratorsTrustedInstallerAndTheUserMayChangeThePlace) {
    const std::wstring installer = kInstaller;
    const std::wstring user = kUser;
    const struct {
        const char* what;
        std::wstring sddl;
        // Relaxes the rule for adding folders only: 0x4 for Authenticated Users passes on a root,
        // while 0x40 is still refused there. Without the flag, 0x4 for Users is refused.
        bool volumeRoot;
        // Empty when trusted, else a text the reason holds.
        std::wstring fault;
    } cases[] = {
        {"a clean Program Files folder",
         L"O:" + installer + L"D:(A;;FA;;;" + installer + L")(A;OICIIO;GA;;;" + installer +
             L")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)"
             L"(A;;0x1301bf;;;BA)(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)"
             L"(A;OICIIO;GA;;;CO)(A;;0x1200a9;;;AC)",
         false, L""},
        {"the folder the installer makes, wherever it is", kInstallFolderSddl, false, L""},
        {"a file the installer puts in that folder",
         L"O:BAD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;FA;;;" + installer + L")(A;ID;0x1200a9;;;BU)",
         false, L""},
        // What C:\ hands down: Authenticated Users may add folders to it, and change what
        // is inside them.
        {"a folder that the user made under C:\\",
         L"O:" + user +
             L"D:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)"
             L"(A;ID;0x1301bf;;;AU)(A;OICIIOID;SDGXGWGR;;;AU)(A;OICIIOID;GA;;;CO)(A;ID;FA;;;" +
             user + L")",
         false,
         L"lets S-1-5-11 (Authenticated Users) write, delete or change its permissions "
         L"(access 0x001301bf)"},
        {"the user's own folder", L"O:" + user + L"D:(A;OICI;FA;;;" + user + L")(A;;FA;;;SY)",
         false, L""},
        {"everyone may read and run", L"O:BAD:(A;;FA;;;BA)(A;;0x1200a9;;;WD)", false, L""},
        {"a deny entry grants nothing", L"O:BAD:(D;;FA;;;WD)(A;;FA;;;BA)", false, L""},
        {"an inherit-only write for Users is no right here",
         L"O:BAD:(A;;FA;;;BA)(A;OICIIO;FA;;;BU)", false, L""},
        {"a Users ACE with write", L"O:BAD:(A;;FA;;;BA)(A;;0x120116;;;BU)", false,
         L"lets S-1-5-32-545 (Users) write"},
        {"Users may append", L"O:BAD:(A;;0x4;;;BU)", false, L"S-1-5-32-545"},
        {"Everyone may delete children of a folder", L"O:BAD:(A;;0x1200e9;;;WD)", false,
         L"lets S-1-1-0"},
        {"an inherited Authenticated Users modify, as in ProgramData",
         L"O:SYD:(A;ID;FA;;;SY)(A;OICIID;0x1301bf;;;AU)", false, L"lets S-1-5-11"},
        {"Everyone may change the permissions", L"O:BAD:(A;;WD;;;WD)", false, L"S-1-1-0"},
        {"Users may take ownership", L"O:BAD:(A;;WO;;;BU)", false, L"S-1-5-32-545"},
        {"Users may delete it", L"O:BAD:(A;;SD;;;BU)", false, L"S-1-5-32-545"},
        {"Users with generic write", L"O:BAD:(A;;GW;;;BU)", false, L"S-1-5-32-545"},
        {"an owner that is not trusted", L"O:BUD:(A;;FA;;;SY)", false,
         L"is owned by S-1-5-32-545 (Users)"},
        {"a volume root where users may add folders", L"O:SYD:(A;;FA;;;SY)(A;;0x4;;;AU)", true,
         L""},
        {"a volume root where users may delete children", L"O:SYD:(A;;FA;;;SY)(A;;0x40;;;AU)", true,
         L"lets S-1-5-11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto fault = Judge(c.sddl, c.volumeRoot);
        if (c.fault.empty()) {
            // The message is evaluated only when the expectation fails, which is when there is a
            // reason to dereference.
            EXPECT_FALSE(fault) << WindowsTest::Narrow(*fault);
        } else {
            // Must be fatal, since the next lines dereference the reason. It ends the whole test,
            // so later rows are not tried.
            ASSERT_TRUE(fault);
            // A substring match, so a row may give the full wording or just the SID that has to be
            // blamed.
            EXPECT_NE(fault->find(c.fault), std::wstring::npos) << WindowsTest::Narrow(*fault);
            EXPECT_EQ(fault->rfind(L"X:\\place", 0), 0u) << "the reason names the place";
        }
    }
}

// Built by hand: Wine's SDDL parser makes an empty DACL of "D:NO_ACCESS_CONTROL".
TEST(TrustedSecurityTest, ANullDaclLetsEveryoneChangeThePlace) {
    // An absolute descriptor: it keeps pointers to the owner and DACL rather than copies, so the
    // SID must stay allocated until the rule has run.
    SECURITY_DESCRIPTOR descriptor;
    ASSERT_NE(::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION), 0);
    PSID administrators = nullptr;
    ::ConvertStringSidToSidW(L"BA", &administrators);
    const std::unique_ptr<void, LocalFreeDeleter> owned(administrators);
    // A trusted owner, so that the DACL is the only thing left to object to.
    ASSERT_NE(::SetSecurityDescriptorOwner(&descriptor, administrators, FALSE), 0);
    // Present but null grants everyone full access, the opposite of an empty DACL, which grants
    // nobody anything.
    ASSERT_NE(::SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE), 0);
    const auto fault = UntrustedSecurity(&descriptor, administrators, L"X:\\place", false);
    ASSERT_TRUE(fault);
    EXPECT_NE(fault->find(L"NULL DACL"), std::wstring::npos) << WindowsTest::Narrow(*fault);
}

// Wine makes descriptors up from the Unix owner and mode: a folder this test made (mode 755 by
// the suite's umask) is the user's, and /tmp (1777) reads as everyone's to change.
TEST(TrustedSecurityTest, RealFoldersAsWineReportsThem) {
    WindowsTest::Scratch scratch;
    const struct {
        std::wstring folder;
        bool trusted;
    } cases[] = {
        {scratch.Path(), true},
        {L"Z:\\tmp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WindowsTest::Narrow(c.folder));
        // READ_CONTROL is the right needed to read the owner and DACL, and CreateFileW opens a
        // folder only with FILE_FLAG_BACKUP_SEMANTICS.
        HANDLE handle = ::CreateFileW(c.folder.c_str(), READ_CONTROL,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        const auto fault = Quellon::Windows::UntrustedObject(handle, c.folder, false);
        ::CloseHandle(handle);
        // This can also fail with no reason at hand, when an untrusted folder is taken for
        // trusted, so the message tests before it dereferences.
        EXPECT_EQ(!fault, c.trusted) << (fault ? WindowsTest::Narrow(*fault) : "");
    }
}

TEST(HeldFileTest, HoldsEveryFolderOnThePathUntilClosed) {
    WindowsTest::Scratch scratch;
    fs::create_directories(scratch / L"a/b");
    const std::wstring file = scratch / L"a/b/file.dll";
    fs::copy_file(WindowsTest::FromBuildTree(WINDOWS_FIXTURE_DIR) + L"/WinFixtureA.dll", file);
    Quellon::Windows::HeldFile held;
    ASSERT_TRUE(held.Open(file)) << ::GetLastError() << " " << WindowsTest::Narrow(held.Failure());
    // The paths here mix in forward slashes, while Path() is expected to give backslashes
    // throughout.
    std::wstring expected = file;
    std::replace(expected.begin(), expected.end(), L'/', L'\\');
    EXPECT_EQ(held.Path(), expected);
    // Share modes bind other processes.
    const auto tryRename = [](const std::wstring& from, const std::wstring& to) {
        // The helper's exit code is the error of its rename, with 0 for success, so callers
        // compare it with Windows error codes directly.
        return WindowsTest::RunToEnd(WindowsTest::FromBuildTree(FILE_HOLDER_PATH),
                                     L"try-rename \"" + from + L"\" \"" + to + L"\"");
    };
    // From the innermost folder out to the scratch folder itself: renaming any of them would make
    // the same path lead elsewhere.
    for (const std::wstring& folder : {scratch / L"a/b", scratch / L"a", scratch.Path()}) {
        SCOPED_TRACE(WindowsTest::Narrow(folder));
        EXPECT_EQ(tryRename(folder, folder + L".moved"),
                  static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    }
    EXPECT_EQ(tryRename(file, file + L".moved"), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    ASSERT_TRUE(held.Close());
    // Comes last because this rename succeeds and takes the file's path away. It also shows that
    // the earlier refusals came from the hold, not from the folders.
    EXPECT_EQ(tryRename(scratch / L"a", scratch / L"a.moved"), 0u) << "closing lets go of them";
}

TEST(HeldFileTest, RefusesWhatIsNotAFileOnAVolume) {
    WindowsTest::Scratch scratch;
    // A missing file and a missing folder give the same error; a trailing slash and a device give
    // ERROR_BAD_PATHNAME. The last path passes its length, 6, so that the string keeps the NUL and
    // the y after it instead of ending at x.
    const struct {
        std::wstring path;
        DWORD error;
    } cases[] = {
        {scratch / L"missing.dll", ERROR_FILE_NOT_FOUND},
        {scratch / L"no-such-folder/file.dll", ERROR_FILE_NOT_FOUND},
        {scratch.Path() + L"/", ERROR_BAD_PATHNAME},
        {L"\\\\.\\NUL", ERROR_BAD_PATHNAME},
        {std::wstring(L"Z:\\x\0y", 6), ERROR_INVALID_NAME},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WindowsTest::Narrow(c.path));
        Quellon::Windows::HeldFile held;
        EXPECT_FALSE(held.Open(c.path));
        // Read straight after Open, before another API call can overwrite the thread's last error.
        EXPECT_EQ(::GetLastError(), c.error) << WindowsTest::Narrow(held.Failure());
        EXPECT_FALSE(held.IsOpen());
    }
}

}  // namespace
