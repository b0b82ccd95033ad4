#pragma once

#include <string>

namespace QLSign {

// Why the key that the PKCS#11 URI `uri` names cannot be used, asked of the token's module
// itself once the pkcs11 engine has failed without saying: the module at `modulePath` could
// not be loaded (with the loader's reason), there is no token of the URI's label, the token
// refused the PIN (`pin`, or none), or it holds no private key of the URI's label or id.
// Without a module path the engine's default module is not known, and the text says so.
std::string DiagnoseTokenKey(const std::string& uri, const std::string& modulePath,
                             const std::string* pin);

}  // namespace QLSign
