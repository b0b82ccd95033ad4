#pragma once

#include <string>

namespace Quellon::Utilities {

// System utility library: file helpers.
class File {
  public:
    // True when `path` names an existing regular file.
    static bool Exists(const std::wstring& path);
};

}  // namespace Quellon::Utilities
