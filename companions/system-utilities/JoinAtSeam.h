#pragma once

#include <string>

namespace Quellon::Utilities {

// Joins two paths with exactly one `separator` where they meet: any run of `separators` at the
// end of `first` or the start of `second` is folded into it, so "dir/" + "/file" and
// "dir" + "file" give the same path. A side that is empty leaves the other unchanged.
inline std::wstring JoinAtSeam(const std::wstring& first, const std::wstring& second,
                               const wchar_t* separators, wchar_t separator) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    const auto firstEnd = first.find_last_not_of(separators);
    const auto secondStart = second.find_first_not_of(separators);
    std::wstring joined;
    joined.reserve(first.size() + second.size() + 1);
    if (firstEnd != std::wstring::npos) joined.append(first, 0, firstEnd + 1);
    joined.push_back(separator);
    if (secondStart != std::wstring::npos) joined.append(second, secondStart);
    return joined;
}

}  // namespace Quellon::Utilities
