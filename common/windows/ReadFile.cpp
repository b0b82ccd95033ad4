#include <windows.h>

#include <fstream>
#include <stdexcept>

#include "JsonFile.h"
#include "Utf8.h"

namespace Quellon::Text {
namespace {

// How often an open is tried while a replacement holds the name, about a millisecond apart.
constexpr int kOpenAttempts = 2000;

}  // namespace

std::optional<std::string> ReadFileIfExists(const std::string& path, std::uint64_t maxBytes) {
    const std::wstring widePath = Utf8ToWide(path);
    if (widePath.find(L'\0') != std::wstring::npos) {
        throw std::runtime_error(path + ": cannot be examined: the name holds a NUL character");
    }
    WIN32_FILE_ATTRIBUTE_DATA information{};
    if (::GetFileAttributesExW(widePath.c_str(), GetFileExInfoStandard, &information) == 0) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::nullopt;
        throw std::runtime_error(path + ": cannot be examined: system error " +
                                 std::to_string(error));
    }
    if ((information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        throw std::runtime_error(path + ": not a regular file");
    }

    // While a writer's replacement moves over the name, the system refuses the open for a
    // moment; it is tried again then.
    std::ifstream stream;
    for (int attempt = 0;; ++attempt) {
        stream.open(widePath.c_str(), std::ios::binary);
        if (stream) break;
        if (attempt == kOpenAttempts) {
            throw std::runtime_error(path + ": cannot be opened for reading");
        }
        stream.clear();
        ::Sleep(1);
    }
    return ReadOpenedFile(
        stream, path,
        (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow,
        maxBytes);
}

}  // namespace Quellon::Text
