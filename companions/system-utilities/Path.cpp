/*
 * Joins two paths with a slash where they meet and recognises absolute paths by their leading
 * slash.
 */
#include "Path.h"

namespace Quellon::Utilities {

std::wstring Path::Combine(const std::wstring& first, const std::wstring& second) {
    if (first.empty()) return second;
    if (second.empty()) return first;
    const bool firstEnds = first.back() == L'/';
    const bool secondStarts = second.front() == L'/';
    // Only one slash is dropped, so "a/" and "//b" give "a//b".
    if (firstEnds && secondStarts) return first + second.substr(1);
    if (firstEnds || secondStarts) return first + second;
    return first + L'/' + second;
}

bool Path::IsAbsolutePath(const std::wstring& path) {
    return !path.empty() && path.front() == L'/';
}

}  // namespace Quellon::Utilities
