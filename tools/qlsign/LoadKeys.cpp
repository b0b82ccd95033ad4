#include "LoadKeys.h"

QLSign::PublicKey KeyToCheckAgainst(const std::optional<std::string>& publicKeyFile) {
    return publicKeyFile ? QLSign::LoadPublicKeyPem(*publicKeyFile) : QLSign::BuiltInPublicKey();
}
