#pragma once

#include <string>

#include "Platform.h"

namespace Quellon::Utilities {

// One library's secure load: its absolute path and, from Lock to Unlock, the open handle that
// keeps the file from being changed by writers that respect locks. Lives on the loading
// thread's stack for one load.
class LoadQuellonSignedBinary {
  public:
    // Resolves `moduleName` next to this module's file; raises what ResolveModulePath raises.
    explicit LoadQuellonSignedBinary(const std::string& moduleName);
    // Releases only the path; the secure load sequence unlocks on every path it handles.
    virtual ~LoadQuellonSignedBinary() = default;
    LoadQuellonSignedBinary(const LoadQuellonSignedBinary&) = delete;
    LoadQuellonSignedBinary& operator=(const LoadQuellonSignedBinary&) = delete;

    void Lock();
    // Checks the QLSign signature of the locked file.
    void Verify();
    // Loads the locked file itself; null on failure, with the system's last error set.
    Platform::ModuleHandle Load();
    void Unlock();

    std::wstring GetPath() const { return binaryPath; }

  private:
    std::wstring binaryPath;
    Platform::FileHandle lockHandle = Platform::kNoFile;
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
