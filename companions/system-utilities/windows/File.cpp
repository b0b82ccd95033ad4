#include "File.h"

#include <windows.h>

namespace Quellon::Utilities {

bool File::Exists(const std::wstring& path) {
    // The system would stop reading the name at an embedded NUL and look at another file.
    if (path.empty() || path.find(L'\0') != std::wstring::npos) return false;
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
           (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
}

}  // namespace Quellon::Utilities
