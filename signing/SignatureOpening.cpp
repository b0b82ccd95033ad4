// Low-level MD5 works whatever providers the host process has configured.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "SignatureOpening.h"

#include <openssl/bn.h>
#include <openssl/md5.h>

#include <cstring>
#include <memory>

#include "BlockFormat.h"
#include "LittleEndian.h"

namespace QLSign {
namespace {

struct BnDeleter {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
struct BnCtxDeleter {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

constexpr Status kWrongKey{kMalformed, "the signature does not open with this key"};

}  // namespace

Status OpenSignature(const std::array<std::uint8_t, 256>& signature, const PublicKey& key,
                     OpenedBlock& opened) {
    opened.fill(0);
    std::unique_ptr<BN_CTX, BnCtxDeleter> context(BN_CTX_new());
    Bn s(BN_bin2bn(signature.data(), static_cast<int>(signature.size()), nullptr));
    Bn n(BN_bin2bn(key.modulus.data(), static_cast<int>(key.modulus.size()), nullptr));
    Bn e(BN_bin2bn(key.exponent.data(), static_cast<int>(key.exponent.size()), nullptr));
    Bn m(BN_new());
    if (!context || !s || !n || !e || !m) {
        return {kOutOfResources, "out of memory opening the signature"};
    }
    // A value not below N is another key's or was altered (S + N would open like S); this
    // also refuses everything under a zero modulus, which has no residues.
    if (BN_cmp(s.get(), n.get()) >= 0) return kWrongKey;
    if (BN_mod_exp(m.get(), s.get(), e.get(), n.get(), context.get()) != 1 ||
        BN_num_bytes(m.get()) > static_cast<int>(opened.size())) {
        return {kOutOfResources, "out of memory opening the signature"};
    }
    BN_bn2bin(m.get(), opened.data());
    return kNoError;
}

Status ReadPayload(const OpenedBlock& opened, DigestRecord& expected) {
    const std::uint32_t payloadLength = ReadU32(opened.data() + Format::kPayloadLengthOffset);
    // A signature made with another key opens to noise, which fails here.
    if (payloadLength > Format::kMaxPayloadLength) return kWrongKey;
    const std::size_t digestOffset = (payloadLength + 15u) / 16u * 16u;
    std::uint8_t digest[MD5_DIGEST_LENGTH];
    MD5(opened.data(), payloadLength, digest);
    if (std::memcmp(digest, opened.data() + digestOffset, sizeof digest) != 0) return kWrongKey;
    if (std::memcmp(opened.data(), Format::kTagWord.data(), Format::kTagWord.size()) != 0) {
        return {kMalformed, "the opened signature does not begin with the tag word \"QLSIGN\""};
    }

    const std::uint8_t* p = opened.data();
    std::memcpy(expected.tag.data(), p, expected.tag.size());
    expected.signedLength = ReadU64(p + Format::kSignedLengthOffset);
    std::memcpy(expected.headMd5.data(), p + Format::kHeadMd5Offset, expected.headMd5.size());
    std::memcpy(expected.contentMd5.data(), p + Format::kContentMd5Offset,
                expected.contentMd5.size());
    std::memcpy(expected.contentSha256.data(), p + Format::kContentSha256Offset,
                expected.contentSha256.size());
    std::memcpy(expected.reserved1.data(), p + Format::kReserved1Offset, expected.reserved1.size());
    std::memcpy(expected.reserved2.data(), p + Format::kReserved2Offset, expected.reserved2.size());
    return kNoError;
}

}  // namespace QLSign
