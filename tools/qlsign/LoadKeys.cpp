#include "LoadKeys.h"

QLSign::PublicKey KeyToCheckAgainst(const std::optional<std::string>& publicKeyFile) {
    return publicKeyFile ? QLSign::LoadPublicKeyPem(*publicKeyFile) : QLSign::BuiltInPublicKey();
}

std::vector<QLSign::PublicKey> KeysToCheckAgainst(const std::vector<std::string>& publicKeyFiles) {
    if (publicKeyFiles.empty()) return {QLSign::BuiltInPublicKey()};
    std::vector<QLSign::PublicKey> keys;
    for (const std::string& file : publicKeyFiles) keys.push_back(QLSign::LoadPublicKeyPem(file));
    return keys;
}
