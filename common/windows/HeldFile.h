#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace Quellon::Windows {

// A file opened for reading that nobody can change until it is closed, together with its place:
// every folder on its path, from the volume's root down, is held open without delete sharing,
// so that no folder above the file can be renamed, removed or replaced by another while the
// file is checked and then loaded or started by its path. The file itself shares read access
// only: it cannot be written, renamed or deleted meanwhile, and a file that someone holds open
// for writing cannot be opened this way at all.
//
// A path that passes through a reparse point (a junction, a symbolic link, a mount point) is
// refused: what it leads to is not held by holding its folders. Where the system enforces access
// control, the file and every folder above it must also be a place that only SYSTEM,
// Administrators, TrustedInstaller or the current user can change (UntrustedSecurity).
class HeldFile {
  public:
    HeldFile() = default;
    ~HeldFile() { Close(); }
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    // Opens `path` (absolute; '/' and '\' both separate). False on failure, with the system's
    // error in GetLastError() and, where that error alone does not say it, the place at fault in
    // Failure().
    bool Open(const std::wstring& path);
    // Closes the file and then the folders, bottom up. False, with the system's error set, when
    // the file's handle could not be closed.
    bool Close();

    bool IsOpen() const { return file_ != INVALID_HANDLE_VALUE; }
    HANDLE File() const { return file_; }
    // The full path that was opened, with backslashes: the one to hand to the system while the
    // place is held.
    const std::wstring& Path() const { return path_; }
    const std::wstring& Failure() const { return failure_; }
    // Whether Path() still leads to the file held: empty when it does, else what it leads to.
    // The hold makes that so on Windows; under Wine a handle opened on a folder before the hold
    // can still rename it, and what the system then opens by the path is another file.
    std::wstring PathDifference() const;

  private:
    bool Fail(DWORD error, std::wstring reason = {});
    bool HoldFolder(const std::wstring& folder, bool volumeRoot);
    bool CheckTrust(HANDLE handle, const std::wstring& name, bool volumeRoot);

    std::vector<HANDLE> folders_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    std::wstring path_;
    std::wstring failure_;
};

}  // namespace Quellon::Windows
