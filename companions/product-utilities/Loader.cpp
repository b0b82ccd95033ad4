#include "Loader.h"

#include "QLSignVerify.h"

namespace Quellon::Utilities {

bool Loader::VerifySignedFile(const std::wstring& path) {
    // A path with an embedded NUL would be cut short by the verifier and vouch for another file.
    if (path.find(L'\0') != std::wstring::npos) return false;
    return QLSignVerifyFile(path.c_str(), nullptr) == 1;
}

}  // namespace Quellon::Utilities
