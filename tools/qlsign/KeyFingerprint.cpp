// Low-level SHA-256 needs no provider to be fetched.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "KeyFingerprint.h"

#include <openssl/sha.h>

#include <cstdio>
#include <vector>

#include "RsaKeyInfo.h"

std::string KeyFingerprint(const QLSign::PublicKey& key) {
    // Not i2d_PUBKEY, the same bytes: its encoders cost a command that prints no fingerprint,
    // or one, more than the rest of its start.
    const std::vector<std::uint8_t> encoded = QLSign::RsaKeyInfo(key);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_CTX context;
    SHA256_Init(&context);
    SHA256_Update(&context, encoded.data(), encoded.size());
    SHA256_Final(digest, &context);

    std::string hex;
    char pair[3];
    for (unsigned char b : digest) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex += pair;
    }
    return hex;
}
