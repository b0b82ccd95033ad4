#pragma once

#include <string>

namespace Quellon::Utilities {

// System utility library: path helpers.
class Path {
  public:
    // `first` joined with `second` by exactly one separator.
    static std::wstring Combine(const std::wstring& first, const std::wstring& second);
    static bool IsAbsolutePath(const std::wstring& path);
};

}  // namespace Quellon::Utilities
