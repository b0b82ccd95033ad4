#pragma once

#include <string>

#include "Platform.h"

namespace Quellon::Utilities {

// The open library file that forms the lock, from Lock to Unlock. Whatever ends the load, an
// exception of any type included, closes it.
class LockHandle {
  public:
    LockHandle() = default;
    ~LockHandle() {
        if (file != Platform::kNoFile) Platform::CloseFile(file);
    }
    LockHandle(const LockHandle&) = delete;
    LockHandle& operator=(const LockHandle&) = delete;

    bool Held() const { return file != Platform::kNoFile; }
    Platform::FileHandle Get() const { return file; }
    void Hold(Platform::FileHandle opened) { file = opened; }
    // Closes it now, so that a failure can be reported; it stays held when closing fails.
    bool Release() {
        if (!Platform::CloseFile(file)) return false;
        file = Platform::kNoFile;
        return true;
    }

  private:
    Platform::FileHandle file = Platform::kNoFile;
};

// One library's secure load: its absolute path and, from Lock to Unlock, the open file through
// which it is verified and loaded. Lives on the loading thread's stack for one load.
class LoadQuellonSignedBinary {
  public:
    // Resolves `moduleName` next to this module's file; raises what ResolveModulePath raises.
    explicit LoadQuellonSignedBinary(const std::string& moduleName);
    // The secure load sequence unlocks on every path it handles; a lock that is still held
    // when another exception ends the load is closed here.
    virtual ~LoadQuellonSignedBinary() = default;
    LoadQuellonSignedBinary(const LoadQuellonSignedBinary&) = delete;
    LoadQuellonSignedBinary& operator=(const LoadQuellonSignedBinary&) = delete;

    void Lock();
    // Checks the QLSign signature of the locked file, read through the lock itself.
    void Verify();
    // Loads what Verify checked; null on failure, with the system's last error set.
    Platform::ModuleHandle Load();
    void Unlock();

    std::wstring GetPath() const { return binaryPath; }

  private:
    std::wstring binaryPath;
    LockHandle lockHandle;
};

// The result of a secure load: the module (null when the system could not load the checked
// file; the system's last error then still holds the reason) and the library's path.
struct SecureLoadResult {
    Platform::ModuleHandle module;
    std::wstring path;
};

// Resolves, locks, verifies and loads the library `moduleName`, and unlocks it again. Raises
// Exception when the name cannot be resolved, the file cannot be locked or unlocked, or its
// signature does not verify; a library that does not verify is never loaded.
SecureLoadResult LoadSignedModule(const std::string& moduleName);

}  // namespace Quellon::Utilities
