#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "PublicKey.h"

namespace QLSign {

// An RSA public key's DER SubjectPublicKeyInfo and its PEM file, through OpenSSL's base64 and
// ASN.1 codecs alone: the EVP_PKEY decoders and encoders, set up on first use, cost `qlsign
// verify` more than a millisecond before its first file, which is much of its time for a batch
// of small files. A key or file outside the usual form below is left to those decoders.

// The encoding that i2d_PUBKEY gives for the key.
std::vector<std::uint8_t> RsaKeyInfo(const PublicKey& key);

// The key in `der` when it is exactly the encoding above of a usual key (a modulus of 2048 bits,
// an odd exponent of 3 to 2^32 - 1); nothing otherwise.
std::optional<PublicKey> ReadUsualRsaKeyInfo(std::span<const std::uint8_t> der);

// The key in `pem` when it is exactly the one "BEGIN PUBLIC KEY" block that OpenSSL writes for
// it (no headers, lines of 64 characters ending in a line feed, nothing before it or after it),
// holding the DER of a usual key; nothing otherwise.
std::optional<PublicKey> ReadUsualPublicKeyPem(std::string_view pem);

}  // namespace QLSign
