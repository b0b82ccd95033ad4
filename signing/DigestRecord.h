#pragma once

#include <array>
#include <cstdint>

namespace QLSign {

// What a signature vouches for: the expected values come from the opened signature, the
// computed ones from the file. Only signedLength, contentMd5 and contentSha256 are compared.
struct DigestRecord {
    std::array<std::uint8_t, 6> tag{};
    std::uint64_t signedLength = 0;
    std::array<std::uint8_t, 16> headMd5{};
    std::array<std::uint8_t, 16> contentMd5{};
    std::array<std::uint8_t, 32> contentSha256{};
    std::array<std::uint8_t, 32> reserved1{};
    std::array<std::uint8_t, 64> reserved2{};
};

}  // namespace QLSign
