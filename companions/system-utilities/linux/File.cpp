/*
 * Tells whether a path leads to a regular file, following symbolic links; directories and paths
 * that stat cannot reach count as absent.
 */
#include "File.h"

#include <sys/stat.h>

#include <stdexcept>

#include "Utf8.h"

namespace Quellon::Utilities {

bool File::Exists(const std::wstring& path) {
    // c_str() would end at an embedded NUL, and stat would test a shorter path.
    if (path.empty() || path.find(L'\0') != std::wstring::npos) return false;
    std::string narrow;
    try {
        narrow = Text::WideToUtf8(path);
    } catch (const std::invalid_argument&) {
        return false;  // no file system name can hold it
    }
    struct stat info {};
    return ::stat(narrow.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace Quellon::Utilities
