#pragma once

#include <optional>
#include <string>

namespace QLSign {

// Why the key that the PKCS#11 URI `uri` names cannot be used, asked of the token's module
// itself once the pkcs11 engine has failed without saying: the module at `modulePath` could
// not be loaded (with the loader's reason), there is no token of the URI's label, there is no
// PIN (`pin` null), the token refused the PIN or is locked, or it holds no private key of the
// URI's label or id. Without a module path the engine's default module is not known, and the
// text says so.
//
// It never logs in: a token counts every wrong PIN, and the engine has tried it once already.
// What it says of the PIN comes from `moduleResult`, the PKCS#11 return value the engine
// recorded from the module (CKR_PIN_INCORRECT, ...), and from the token's flags
// (CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_LOCKED); whether the key is
// there is looked up only in the login the engine's own session holds.
std::string DiagnoseTokenKey(const std::string& uri, const std::string& modulePath,
                             const std::string* pin, std::optional<unsigned long> moduleResult);

}  // namespace QLSign
