#pragma once

#include <string>
#include <vector>

#include "KeyFiles.h"
#include "PublicKey.h"

// The public keys that files are checked against, in the order they are tried, each with its
// fingerprint (KeyFingerprint.h), worked out once.
struct KeyRing {
    std::vector<QLSign::PublicKey> keys;
    std::vector<std::string> fingerprints;
};

// The keys named by each --public-key, in order, or the keys built into the verifier when none
// is named. Throws QLSign::KeyError for a key that cannot be used.
KeyRing KeysToCheckAgainst(const std::vector<std::string>& publicKeyFiles);
