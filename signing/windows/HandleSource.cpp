/*
 * Reads through the caller's handle at position_, which Read advances by the bytes delivered, so
 * the next Read continues there.
 */
#include "HandleSource.h"

#include <windows.h>

#include <algorithm>

namespace QLSign {

std::int64_t HandleSource::Length() const {
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file_, &size) == 0) return -1;
    return size.QuadPart;
}

bool HandleSource::Read(std::uint8_t* buffer, std::size_t count, std::size_t& delivered) {
    delivered = 0;
    while (delivered < count) {
        // A DWORD cannot hold every size_t: 3 GiB goes out as at least three reads.
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(count - delivered, 1u << 30));
        OVERLAPPED at{};
        // Position 0x100000005 splits into Offset 5 and OffsetHigh 1.
        at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(position_) & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(position_) >> 32);
        DWORD got = 0;
        if (::ReadFile(file_, buffer + delivered, ask, &got, &at) == 0) {
            // Reading at or past the end is the end of the data, not a failure.
            if (::GetLastError() == ERROR_HANDLE_EOF) break;
            return false;
        }
        if (got == 0) break;
        delivered += got;
        position_ += got;
    }
    // True with delivered below count means the data ended.
    return true;
}

}  // namespace QLSign
