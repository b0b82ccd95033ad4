/*
 * Loads the private key for signing and builds the ring of public keys for checking, with keys and
 * fingerprints kept in the same order so that one index serves both.
 */
#include "LoadKeys.h"

#include <iostream>

#include "KeyFingerprint.h"
#include "PathText.h"

QLSign::PrivateKey LoadSigningKey(const std::string& key) {
    QLSign::PrivateKey loaded = QLSign::PrivateKey::Load(key);
    // A pkcs11: URI names no file, so it has no permissions to look at.
    if (!key.starts_with("pkcs11:")) {
        if (const std::string exposure = KeyFileExposure(key); !exposure.empty()) {
            std::cerr << "qlsign: warning: " << key << ": " << exposure << '\n';
        }
    }
    return loaded;
}

KeyRing KeysToCheckAgainst(const std::vector<std::string>& publicKeyFiles) {
    KeyRing ring;
    if (publicKeyFiles.empty()) {
        const auto builtIn = QLSign::BuiltInPublicKeys();
        ring.keys.assign(builtIn.begin(), builtIn.end());
    }
    for (const std::string& file : publicKeyFiles) {
        ring.keys.push_back(QLSign::LoadPublicKeyPem(PathFromText(file)));
    }
    for (const QLSign::PublicKey& key : ring.keys) ring.fingerprints.push_back(KeyFingerprint(key));
    // Made last, once the key list is complete.
    ring.prepared = std::make_unique<const QLSign::PreparedKeys>(ring.keys);
    return ring;
}
