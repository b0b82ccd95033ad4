/*
 * Loads one companion library so that the bytes whose signature was checked are the bytes that get
 * loaded. LoadSignedModule drives a stack object through lock, verify, load and unlock in that
 * order, and one open file handle is shared by all four steps. Lock, signature and unlock failures
 * raise Exception, while a failed load comes back as a null module with the thread's last error
 * kept for the caller.
 */
#include "LoadQuellonSignedBinary.h"

#include "ErrorCodes.h"
#include "Exception.h"
#include "Helper.h"

namespace Quellon::Utilities {
namespace {

// The raise sites of this file, as the product's messages name them.
constexpr wchar_t kSource[] = L"Source\\LoadQuellonSignedBinary";
constexpr std::uint32_t kLockLine = 97;
constexpr std::uint32_t kUnlockLine = 115;
constexpr std::uint32_t kVerifyLine = 138;

}  // namespace

LoadQuellonSignedBinary::LoadQuellonSignedBinary(const std::string& moduleName)
    : binaryPath(WidenModuleName(moduleName)) {
    // Resolved once, so locking, loading, messages and the returned path all use the same absolute
    // name: x.dll beside C:\app\host.dll becomes C:/app/x.dll.
    ResolveModulePath(binaryPath);
}

void LoadQuellonSignedBinary::Lock() {
    const Platform::FileHandle opened = Platform::OpenLocked(binaryPath);
    if (opened == Platform::kNoFile) {
        // Read before the detail and message are built, since later calls may change the thread's
        // last error.
        const std::uint64_t error = Platform::LastError();
        const std::wstring detail = Platform::LastOpenFailure();
        throw Exception(L"Could not lock the binary before secure loading. File: " + binaryPath +
                            (detail.empty() ? L"" : L" (" + detail + L")"),
                        error, {kSource, kLockLine});
    }
    lockHandle.Hold(opened);
}

void LoadQuellonSignedBinary::Verify() {
    // Only what the lock holds is checked: there is nothing else that would be loaded.
    std::int32_t code = QLSign::kCannotOpen;
    // Only a result of exactly 1 passes; with no lock held, the initial kCannotOpen is what gets
    // reported.
    if (lockHandle.Held() && Platform::VerifyOpenFile(lockHandle.Get(), &code) == 1) return;
    throw Exception(L"QLSign check failed with QLSign error code " +
                        std::to_wstring(static_cast<std::uint32_t>(code)) +
                        L". (File may be corrupted) File: " + binaryPath,
                    {kSource, kVerifyLine});
}

Platform::ModuleHandle LoadQuellonSignedBinary::Load() {
    if (!lockHandle.Held()) return nullptr;
    return Platform::LoadModuleFromOpenFile(lockHandle.Get(), binaryPath);
}

void LoadQuellonSignedBinary::Unlock() {
    if (!lockHandle.Held()) return;
    if (!lockHandle.Release()) {
        const std::uint64_t error = Platform::LastError();
        throw Exception(L"Could not unlock the binary after secure loading. File: " + binaryPath,
                        error, {kSource, kUnlockLine});
    }
}

SecureLoadResult LoadSignedModule(const std::string& moduleName) {
    LoadQuellonSignedBinary binary(moduleName);
    Platform::ModuleHandle module = nullptr;
    try {
        binary.Lock();
        binary.Verify();
        module = binary.Load();
        // Closing must not clobber the reason why a load failed.
        const std::uint32_t loadError = Platform::LastError();
        binary.Unlock();
        Platform::SetLastError(loadError);
    } catch (const Exception&) {
        // Does nothing if Lock itself failed; other exception types bypass this handler and leave
        // closing to LockHandle's destructor.
        binary.Unlock();
        throw;
    }
    return {module, binary.GetPath()};
}

}  // namespace Quellon::Utilities
