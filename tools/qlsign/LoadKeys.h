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

// The private key that `key` names (a PEM file or a pkcs11: URI), as sign and manifest use it.
// A PEM file that others may read or write, or its group may write, is used all the same, after
// a warning on standard error that names it and its mode (KeyFileExposure).
QLSign::PrivateKey LoadSigningKey(const std::string& key);

// Why the private-key file at `path` is open to other users: "readable by other users (mode
// 0644): a private key should be 0600 or 0640"; empty when it is not, or when it cannot be
// told. Each platform implements it in its own directory.
std::string KeyFileExposure(const std::string& path);

// The keys named by each --public-key, in order, or the keys built into the verifier when none
// is named. Throws QLSign::KeyError for a key that cannot be used.
KeyRing KeysToCheckAgainst(const std::vector<std::string>& publicKeyFiles);
