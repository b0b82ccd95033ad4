#include "RsaKeyInfo.h"

#include <openssl/evp.h>

#include <algorithm>
#include <string>

namespace QLSign {
namespace {

// SEQUENCE { OID rsaEncryption, NULL }.
constexpr std::uint8_t kRsaAlgorithm[] = {0x30, 0x0d, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                                          0xf7, 0x0d, 0x01, 0x01, 0x01, 0x05, 0x00};
// Where the modulus's 256 bytes begin: the outer SEQUENCE's header (4 bytes), the algorithm,
// the BIT STRING's header and its unused-bits byte (5), the RSAPublicKey SEQUENCE's header (4)
// and the modulus INTEGER's header with the zero byte that keeps it positive (5).
constexpr std::size_t kModulusAt = 4 + sizeof kRsaAlgorithm + 5 + 4 + 5;

bool Usual(const PublicKey& key) {
    const std::uint32_t e = (std::uint32_t{key.exponent[0]} << 24) |
                            (std::uint32_t{key.exponent[1]} << 16) |
                            (std::uint32_t{key.exponent[2]} << 8) | key.exponent[3];
    return (key.modulus.front() & 0x80) != 0 && (key.modulus.back() & 1) != 0 && e >= 3 &&
           (e & 1) != 0;
}

void PutHeader(std::vector<std::uint8_t>& out, std::uint8_t tag, std::size_t length) {
    // Every length here is between 256 and 65535.
    out.insert(out.end(), {tag, 0x82, static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length)});
}

bool IsBase64(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

}  // namespace

std::optional<std::vector<std::uint8_t>> UsualRsaKeyInfo(const PublicKey& key) {
    if (!Usual(key)) return std::nullopt;
    // The exponent as the shortest positive INTEGER: no leading zero byte but one that keeps
    // the top bit clear.
    const auto first = std::find_if(key.exponent.begin(), key.exponent.end(),
                                    [](std::uint8_t b) { return b != 0; });
    std::vector<std::uint8_t> exponent;
    if ((*first & 0x80) != 0) exponent.push_back(0);
    exponent.insert(exponent.end(), first, key.exponent.end());

    const std::size_t rsaKey = (4 + 1 + key.modulus.size()) + (2 + exponent.size());
    const std::size_t bits = 1 + 4 + rsaKey;
    const std::size_t info = sizeof kRsaAlgorithm + 4 + bits;
    std::vector<std::uint8_t> out;
    out.reserve(4 + info);
    PutHeader(out, 0x30, info);
    out.insert(out.end(), std::begin(kRsaAlgorithm), std::end(kRsaAlgorithm));
    PutHeader(out, 0x03, bits);
    out.push_back(0);  // no unused bits
    PutHeader(out, 0x30, rsaKey);
    PutHeader(out, 0x02, 1 + key.modulus.size());
    out.push_back(0);  // the modulus's top bit is set
    out.insert(out.end(), key.modulus.begin(), key.modulus.end());
    out.push_back(0x02);
    out.push_back(static_cast<std::uint8_t>(exponent.size()));
    out.insert(out.end(), exponent.begin(), exponent.end());
    return out;
}

std::optional<PublicKey> ReadUsualRsaKeyInfo(std::span<const std::uint8_t> der) {
    // The exponent's INTEGER follows the modulus: its tag, its length and 1 to 5 bytes.
    const std::size_t exponentAt = kModulusAt + 256 + 2;
    if (der.size() <= exponentAt || der.size() > exponentAt + 5) return std::nullopt;
    PublicKey key;
    std::copy_n(der.begin() + kModulusAt, key.modulus.size(), key.modulus.begin());
    const std::span<const std::uint8_t> exponent = der.subspan(exponentAt);
    // A fifth byte may only be the leading zero, which the encoding below checks.
    const std::size_t kept = std::min(exponent.size(), key.exponent.size());
    std::copy(exponent.end() - static_cast<std::ptrdiff_t>(kept), exponent.end(),
              key.exponent.end() - static_cast<std::ptrdiff_t>(kept));
    // Whatever was not looked at above must be exactly what this key's encoding holds.
    const auto encoded = UsualRsaKeyInfo(key);
    if (!encoded || !std::equal(encoded->begin(), encoded->end(), der.begin(), der.end())) {
        return std::nullopt;
    }
    return key;
}

std::optional<PublicKey> ReadUsualPublicKeyPem(std::string_view pem) {
    constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----\n";
    constexpr std::string_view kEnd = "-----END PUBLIC KEY-----\n";
    if (!pem.starts_with(kBegin) || !pem.ends_with(kEnd)) return std::nullopt;
    std::string_view body = pem.substr(kBegin.size(), pem.size() - kBegin.size() - kEnd.size());
    // Lines of 64 characters, the last one of 1 to 64, as OpenSSL writes them.
    std::string text;
    while (!body.empty()) {
        const std::size_t end = body.find('\n');
        if (end == std::string_view::npos || end == 0 || end > 64) return std::nullopt;
        const std::string_view line = body.substr(0, end);
        body.remove_prefix(end + 1);
        if (line.size() != 64 && !body.empty()) return std::nullopt;
        if (!std::all_of(line.begin(), line.end(), IsBase64)) return std::nullopt;
        text += line;
    }
    // Padding only at the very end, at most two characters of it.
    const std::size_t padding = text.size() - std::min(text.size(), text.find_last_not_of('=') + 1);
    if (text.empty() || text.size() % 4 != 0 || padding > 2 ||
        text.find('=') < text.size() - padding) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> der(text.size() / 4 * 3);
    const int decoded =
        EVP_DecodeBlock(der.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    if (decoded < 0 || static_cast<std::size_t>(decoded) != der.size()) return std::nullopt;
    der.resize(der.size() - padding);
    // Only the one text of these bytes: none whose unused bits are set.
    std::string again(text.size() + 1, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(again.data()), der.data(),
                    static_cast<int>(der.size()));
    if (std::string_view(again.data(), text.size()) != text) return std::nullopt;
    return ReadUsualRsaKeyInfo(der);
}

}  // namespace QLSign
