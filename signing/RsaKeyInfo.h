#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "PublicKey.h"

namespace QLSign {

// An RSA public key's DER SubjectPublicKeyInfo, written and read here for the usual key (a
// modulus of 2048 bits, an odd exponent of at least 3): OpenSSL's encoders and decoders, set up
// on first use, cost `qlsign verify` more than a millisecond before its first file, which is
// much of its time for a batch of small files. Any other key, and any file not in the form
// below, goes through OpenSSL as before.

// The encoding that i2d_PUBKEY gives; nothing for a key outside the usual form.
std::optional<std::vector<std::uint8_t>> UsualRsaKeyInfo(const PublicKey& key);

// The key in `der` when it is exactly the encoding above of a usual key; nothing otherwise.
std::optional<PublicKey> ReadUsualRsaKeyInfo(std::span<const std::uint8_t> der);

// The key in `pem` when it is one "BEGIN PUBLIC KEY" block with no headers, lines ending in a
// line feed, nothing before it or after it, holding the DER of a usual key; nothing otherwise.
std::optional<PublicKey> ReadUsualPublicKeyPem(std::string_view pem);

}  // namespace QLSign
