#include "Path.h"

namespace Quellon::Utilities {
namespace {

constexpr wchar_t kSeparators[] = L"\\/";

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

}  // namespace

// Separators of either kind at the seam are folded into one backslash, so "dir\" + "\file"
// and "dir" + "file" give the same path; a side that is empty leaves the other unchanged.
std::wstring Path::Combine(const std::wstring& first, const std::wstring& second) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    const auto firstEnd = first.find_last_not_of(kSeparators);
    const auto secondStart = second.find_first_not_of(kSeparators);
    std::wstring joined;
    joined.reserve(first.size() + second.size() + 1);
    if (firstEnd != std::wstring::npos) joined.append(first, 0, firstEnd + 1);
    joined.push_back(L'\\');
    if (secondStart != std::wstring::npos) joined.append(second, secondStart);
    return joined;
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
