#include "FileSource.h"

#include <io.h>
#include <windows.h>

#include <algorithm>

namespace QLSign {

ErrorCode FileSource::Open(const wchar_t* path) {
    return OpenNative(path);
}

ErrorCode FileSource::OpenNative(const wchar_t* path) {
    if (attached_) return kCannotOpen;
    if (_waccess(path, 0) != 0) return kFileMissing;
    // Every sharing mode is granted, so that a caller that holds the file open (for instance
    // with a lock against writers) can still have it verified, and a verification never stands
    // in the way of anyone else.
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kCannotOpen;
    file_ = file;
    attached_ = true;
    owned_ = true;
    return TakeLength();
}

ErrorCode FileSource::TakeLength() {
    // A pipe or a device has no length and could block a read.
    BY_HANDLE_FILE_INFORMATION information;
    LARGE_INTEGER size;
    if (GetFileType(file_) != FILE_TYPE_DISK || !GetFileInformationByHandle(file_, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        !GetFileSizeEx(file_, &size)) {
        return kCannotOpen;
    }
    length_ = size.QuadPart;
    return kNoError;
}

FileSource::~FileSource() {
    if (owned_) CloseHandle(file_);
}

bool FileSource::DoSeek(std::int64_t position) {
    LARGE_INTEGER distance;
    distance.QuadPart = position;
    return attached_ && SetFilePointerEx(file_, distance, nullptr, FILE_BEGIN);
}

bool FileSource::Read(std::uint8_t* buffer, std::size_t count, std::size_t& delivered) {
    delivered = 0;
    if (!attached_) return false;
    while (delivered < count) {
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(count - delivered, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file_, buffer + delivered, ask, &got, nullptr)) return false;
        if (got == 0) break;
        delivered += got;
    }
    return true;
}

}  // namespace QLSign
