#include "HeldFile.h"

#include <algorithm>

#include "TrustedSecurity.h"

namespace Quellon::Windows {
namespace {

// ERROR_DIRECTORY_NOT_SUPPORTED, which this toolchain's headers lack.
constexpr DWORD kIsAFolder = 336;

bool IsLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// The length of the volume's root at the start of a full path with backslashes: "C:\",
// "\\?\C:\", "\\server\share\" or "\\?\UNC\server\share\"; 0 for anything else (a device path,
// a relative path).
std::size_t VolumeRootLength(const std::wstring& path) {
    auto afterShare = [&](std::size_t start) -> std::size_t {
        const std::size_t server = path.find(L'\\', start);
        if (server == std::wstring::npos || server == start) return 0;
        const std::size_t share = path.find(L'\\', server + 1);
        if (share == std::wstring::npos || share == server + 1) return 0;
        return share + 1;
    };
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return afterShare(8);
    if (path.rfind(L"\\\\?\\", 0) == 0) {
        return path.size() >= 7 && IsLetter(path[4]) && path[5] == L':' && path[6] == L'\\' ? 7 : 0;
    }
    if (path.rfind(L"\\\\.\\", 0) == 0) return 0;
    if (path.rfind(L"\\\\", 0) == 0) return afterShare(2);
    return path.size() >= 3 && IsLetter(path[0]) && path[1] == L':' && path[2] == L'\\' ? 3 : 0;
}

std::wstring FullPath(const std::wstring& path) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()),
                                                buffer.data(), nullptr);
        if (length == 0) return {};
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        buffer.resize(length + 1);
    }
}

}  // namespace

bool HeldFile::Fail(DWORD error, std::wstring reason) {
    Close();
    failure_ = std::move(reason);
    ::SetLastError(error);
    return false;
}

bool HeldFile::Open(const std::wstring& path) {
    Close();
    failure_.clear();
    // The system stops reading a name at a NUL and would open another file than the one named.
    if (path.find(L'\0') != std::wstring::npos) return Fail(ERROR_INVALID_NAME);
    std::wstring name = path;
    std::replace(name.begin(), name.end(), L'/', L'\\');
    const std::wstring full = FullPath(name);
    if (full.empty()) return Fail(::GetLastError());
    const std::size_t root = VolumeRootLength(full);
    if (root == 0 || root >= full.size() || full.back() == L'\\') {
        return Fail(ERROR_BAD_PATHNAME, full + L" is not the full path of a file on a volume");
    }

    // From the root down: each folder is opened only while the one above it is held, so the
    // chain held is the chain that the path names.
    if (!HoldFolder(full.substr(0, root), true)) return false;
    std::size_t start = root;
    for (std::size_t separator; (separator = full.find(L'\\', start)) != std::wstring::npos;
         start = separator + 1) {
        if (separator == start) continue;
        if (!HoldFolder(full.substr(0, separator), false)) return false;
    }

    file_ = ::CreateFileW(full.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return Fail(::GetLastError());
    // A pipe or a device opened by its name would answer reads with whatever its other end
    // sends, not with a program.
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileType(file_) != FILE_TYPE_DISK ||
        ::GetFileInformationByHandle(file_, &information) == 0) {
        return Fail(ERROR_BAD_FILE_TYPE);
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return Fail(kIsAFolder);
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return Fail(ERROR_CANT_ACCESS_FILE,
                    full + L" is a reparse point (a symbolic link or the like), not a file");
    }
    if (!CheckTrust(file_, full, false)) return false;
    path_ = full;
    return true;
}

std::wstring HeldFile::PathDifference() const {
    const auto error = [] { return L" (error " + std::to_wstring(::GetLastError()) + L")"; };
    BY_HANDLE_FILE_INFORMATION held{};
    if (::GetFileInformationByHandle(file_, &held) == 0) {
        return L"the file held cannot be examined" + error();
    }
    // Attributes only, sharing everything: this conflicts with no hold and no reader.
    const HANDLE now = ::CreateFileW(path_.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (now == INVALID_HANDLE_VALUE) return path_ + L" cannot be opened again" + error();
    BY_HANDLE_FILE_INFORMATION there{};
    const bool examined = ::GetFileInformationByHandle(now, &there) != 0;
    const std::wstring failure = examined ? std::wstring() : error();
    ::CloseHandle(now);
    if (!examined) return L"the file at " + path_ + L" cannot be examined" + failure;
    if (there.dwVolumeSerialNumber == held.dwVolumeSerialNumber &&
        there.nFileIndexHigh == held.nFileIndexHigh && there.nFileIndexLow == held.nFileIndexLow) {
        return {};
    }
    return path_ + L" leads to another file than the one held (a folder on the path was renamed " +
           L"or replaced)";
}

bool HeldFile::HoldFolder(const std::wstring& folder, bool volumeRoot) {
    // No delete sharing: while this handle is open nobody can rename or remove the folder. Read
    // and write sharing leave others free to use it and the files in it. The system records
    // share modes only for an open that asks for data access, hence listing the folder.
    const HANDLE handle =
        ::CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL,
                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return Fail(error, L"cannot hold the folder " + folder);
    }
    folders_.push_back(handle);
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileInformationByHandle(handle, &information) == 0) {
        const DWORD error = ::GetLastError();
        return Fail(error, L"cannot examine the folder " + folder);
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return Fail(ERROR_CANT_ACCESS_FILE,
                    L"the path passes through a reparse point (a junction, symbolic link or mount "
                    L"point): " +
                        folder);
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return Fail(ERROR_DIRECTORY, folder + L" is not a folder");
    }
    return CheckTrust(handle, folder, volumeRoot);
}

bool HeldFile::CheckTrust(HANDLE handle, const std::wstring& name, bool volumeRoot) {
    if (!AccessControlEnforced()) return true;
    const auto fault = UntrustedObject(handle, name, volumeRoot);
    if (!fault) return true;
    return Fail(ERROR_ACCESS_DENIED, *fault);
}

bool HeldFile::Close() {
    bool closed = true;
    if (file_ != INVALID_HANDLE_VALUE) {
        closed = ::CloseHandle(file_) != 0;
        file_ = INVALID_HANDLE_VALUE;
    }
    const DWORD error = ::GetLastError();
    for (auto folder = folders_.rbegin(); folder != folders_.rend(); ++folder) {
        ::CloseHandle(*folder);
    }
    folders_.clear();
    path_.clear();
    ::SetLastError(error);
    return closed;
}

}  // namespace Quellon::Windows
