#pragma once

#include <string>

namespace Quellon::Utilities {

// System utility library: process helpers.
class Tools {
  public:
    // Starts `program` (its path wrapped in double quotes) with the command-line text
    // `arguments`, without waiting for it. Returns the new process's id, 0 when it could not
    // be started.
    static unsigned long Run(const std::wstring& program, const std::wstring& arguments);
};

}  // namespace Quellon::Utilities
