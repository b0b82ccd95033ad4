/*
 * Joins paths with one slash, folding whole runs at the seam, and takes a leading slash to mean
 * absolute.
 */
#include "Path.h"

#include "JoinAtSeam.h"

namespace Quellon::Utilities {

std::wstring Path::Combine(const std::wstring& first, const std::wstring& second) {
    return JoinAtSeam(first, second, L"/", L'/');
}

bool Path::IsAbsolutePath(const std::wstring& path) {
    return !path.empty() && path.front() == L'/';
}

}  // namespace Quellon::Utilities
