#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace QLSign {

// An RSA public key as the verifier uses it: a 2048-bit modulus and a 32-bit exponent, both
// big-endian.
struct PublicKey {
    std::array<std::uint8_t, 256> modulus{};
    std::array<std::uint8_t, 4> exponent{};
};

// The keys that QLSignVerifyFile trusts, fixed when the build is configured: one, or several
// while a key is being rotated out. Never empty.
std::span<const PublicKey> BuiltInPublicKeys();

}  // namespace QLSign
