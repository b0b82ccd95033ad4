#include "Path.h"

namespace Quellon::Utilities {

// Separators at the seam are folded into one, so "dir/" + "/file" and "dir" + "file" give the
// same path; a side that is empty leaves the other unchanged.
std::wstring Path::Combine(const std::wstring& first, const std::wstring& second) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    const auto firstEnd = first.find_last_not_of(L'/');
    const auto secondStart = second.find_first_not_of(L'/');
    std::wstring joined;
    joined.reserve(first.size() + second.size() + 1);
    if (firstEnd != std::wstring::npos) joined.append(first, 0, firstEnd + 1);
    joined.push_back(L'/');
    if (secondStart != std::wstring::npos) joined.append(second, secondStart);
    return joined;
}

bool Path::IsAbsolutePath(const std::wstring& path) {
    return !path.empty() && path.front() == L'/';
}

}  // namespace Quellon::Utilities
