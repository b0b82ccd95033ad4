#pragma once

#include <memory>
#include <string>
#include <vector>

#include "KeyFiles.h"
#include "PublicKey.h"
#include "SignatureOpening.h"

// The public keys that files are checked against, in the order they are tried, each with its
// fingerprint (KeyFingerprint.h), and made ready for opening signatures, all worked out once.
struct KeyRing {
    std::vector<QLSign::PublicKey> keys;
    std::vector<std::string> fingerprints;
    std::unique_ptr<const QLSign::PreparedKeys> prepared;
};

// The keys named by each --public-key, in order, or the keys built into the verifier when none
// is named. Throws QLSign::KeyError for a key that cannot be used.
KeyRing KeysToCheckAgainst(const std::vector<std::string>& publicKeyFiles);
