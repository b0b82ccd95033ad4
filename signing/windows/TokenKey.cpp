// Signing keys held in a PKCS#11 token: not in the Windows build. Its libcrypto is built
// without engines (scripts/build-openssl-windows), so that no engine can ever be loaded from a
// file, and OpenSSL 3.0 reaches tokens only through the pkcs11 engine.
#include "KeyFiles.h"

namespace QLSign {

PrivateKey PrivateKey::LoadFromToken(const std::string& uri) {
    throw KeyError(uri +
                   ": this qlsign cannot use PKCS#11 tokens (its OpenSSL loads no engines); "
                   "sign with a PEM key, or with a Linux qlsign and the token");
}

}  // namespace QLSign
