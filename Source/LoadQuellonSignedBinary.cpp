#include "LoadQuellonSignedBinary.h"

#include "Exception.h"
#include "Helper.h"
#include "QLSignVerify.h"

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
    ResolveModulePath(binaryPath);
}

void LoadQuellonSignedBinary::Lock() {
    lockHandle = Platform::OpenLocked(binaryPath);
    if (lockHandle == Platform::kNoFile) {
        const std::uint64_t error = Platform::LastError();
        throw Exception(L"Could not lock the binary before secure loading. File: " + binaryPath,
                        error, {kSource, kLockLine});
    }
}

void LoadQuellonSignedBinary::Verify() {
    // The verifier reads the locked file through its handle, not whatever the path names now.
    std::int32_t code = 0;
    const std::int16_t verified = lockHandle != Platform::kNoFile
                                      ? Platform::VerifyOpenFile(lockHandle, &code)
                                      : QLSignVerifyFile(binaryPath.c_str(), &code);
    if (verified == 1) return;
    throw Exception(L"QLSign check failed with QLSign error code " +
                        std::to_wstring(static_cast<std::uint32_t>(code)) +
                        L". (File may be corrupted) File: " + binaryPath,
                    {kSource, kVerifyLine});
}

Platform::ModuleHandle LoadQuellonSignedBinary::Load() {
    return Platform::LoadModuleFromOpenFile(lockHandle, binaryPath);
}

void LoadQuellonSignedBinary::Unlock() {
    if (lockHandle == Platform::kNoFile) return;
    if (!Platform::CloseFile(lockHandle)) {
        const std::uint64_t error = Platform::LastError();
        throw Exception(L"Could not unlock the binary after secure loading. File: " + binaryPath,
                        error, {kSource, kUnlockLine});
    }
    lockHandle = Platform::kNoFile;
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
    } catch (const Exception& error) {
        binary.Unlock();
        throw Exception(error);
    }
    return {module, binary.GetPath()};
}

}  // namespace Quellon::Utilities
