#pragma once

#include <string>

namespace Quellon::Utilities {

// Product utility library: checks program files before they are used.
// Virtual functions are inline so that no module needs this library's vtable.
class Loader {
  public:
    Loader() = default;
    virtual ~Loader() = default;

    // True when the file is intact and carries the maker's valid QLSign signature.
    virtual bool VerifyBinary(const std::wstring& path) { return VerifySignedFile(path); }

    static bool VerifySignedFile(const std::wstring& path);
};

}  // namespace Quellon::Utilities
