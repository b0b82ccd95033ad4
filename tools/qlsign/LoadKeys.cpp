#include "LoadKeys.h"

#include "KeyFingerprint.h"
#include "PathText.h"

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
    ring.prepared = std::make_unique<const QLSign::PreparedKeys>(ring.keys);
    return ring;
}
