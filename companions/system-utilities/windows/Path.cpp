#include "Path.h"

#include "JoinAtSeam.h"

namespace Quellon::Utilities {
namespace {

constexpr wchar_t kSeparators[] = L"\\/";

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

}  // namespace

// Either kind of separator at the seam folds into one backslash.
std::wstring Path::Combine(const std::wstring& first, const std::wstring& second) {
    return JoinAtSeam(first, second, kSeparators, L'\\');
}

// A drive letter followed by a separator ("C:\x", "C:/x"), or a network or device path
// ("\\server\share", "\\?\C:\x"). "C:x" is relative to the drive's current directory and
// "\x" to the current drive, so neither is absolute.
bool Path::IsAbsolutePath(const std::wstring& path) {
    if (path.size() >= 3 && path[1] == L':' && IsSeparator(path[2])) {
        const wchar_t drive = path[0];
        return (drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z');
    }
    return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

}  // namespace Quellon::Utilities
