// Low-level MD5 works whatever providers the host process has configured.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "SignatureOpening.h"

#include <openssl/bn.h>
#include <openssl/md5.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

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

struct BnMontDeleter {
    void operator()(BN_MONT_CTX* c) const { BN_MONT_CTX_free(c); }
};
using BnContext = std::unique_ptr<BN_CTX, BnCtxDeleter>;

constexpr Status kOutOfMemory{kOutOfResources, "out of memory opening the signature"};

Bn Integer(std::span<const std::uint8_t> bigEndian) {
    return Bn(BN_bin2bn(bigEndian.data(), static_cast<int>(bigEndian.size()), nullptr));
}

// M = S^e mod N; `mont`, when there is one, is N's Montgomery form. OpenSSL only reads a
// Montgomery form it is given (RSA keys share theirs between threads the same way), though
// its parameter is not const.
Status Exponentiate(const std::array<std::uint8_t, 256>& signature, const BIGNUM* n,
                    const BIGNUM* e, BN_MONT_CTX* mont, BN_CTX* context, OpenedBlock& opened) {
    Bn s = Integer(signature);
    Bn m(BN_new());
    if (!s || !m) return kOutOfMemory;
    // A value not below N is another key's or was altered (S + N would open like S); this
    // also refuses everything under a zero modulus, which has no residues.
    if (BN_cmp(s.get(), n) >= 0) return kWrongKey;
    const int done = mont != nullptr ? BN_mod_exp_mont(m.get(), s.get(), e, n, context, mont)
                                     : BN_mod_exp(m.get(), s.get(), e, n, context);
    if (done != 1 || BN_num_bytes(m.get()) > static_cast<int>(opened.size())) {
        return kOutOfMemory;
    }
    BN_bn2bin(m.get(), opened.data());
    return kNoError;
}

}  // namespace

Status OpenSignature(const std::array<std::uint8_t, 256>& signature, const PublicKey& key,
                     OpenedBlock& opened) {
    opened.fill(0);
    BnContext context(BN_CTX_new());
    Bn n = Integer(key.modulus);
    Bn e = Integer(key.exponent);
    if (!context || !n || !e) return kOutOfMemory;
    return Exponentiate(signature, n.get(), e.get(), nullptr, context.get(), opened);
}

struct PreparedKeys::Key {
    PublicKey key;
    Bn n;
    Bn e;
    // None for a modulus that has no Montgomery form (even, or zero): such a key is opened as
    // OpenSignature opens it.
    std::unique_ptr<BN_MONT_CTX, BnMontDeleter> mont;
    // R^e mod N, R being Montgomery's radix, which turns the chain of Montgomery products of
    // MontgomeryPower into S^e; none without a Montgomery form or for a zero exponent.
    Bn radixPower;
};

namespace {

// M = S^e mod N by Montgomery products alone, for a key whose radixPower is made: S itself is
// the Montgomery form of S/R, so square-and-multiply over e's bits gives (S/R)^e in that form,
// S^e R^(1-e), and one product with R^e leaves S^e. BN_mod_exp_mont takes S into Montgomery
// form, multiplies it into a Montgomery one first and takes the result out again: three
// products more than the 16 squares and 2 products that e = 65537 needs here, and each is a
// twentieth of the opening.
bool MontgomeryPower(BIGNUM* m, const BIGNUM* s, const BIGNUM* e, const BIGNUM* radixPower,
                     BN_MONT_CTX* mont, BN_CTX* context) {
    if (BN_copy(m, s) == nullptr) return false;
    for (int bit = BN_num_bits(e) - 2; bit >= 0; --bit) {
        if (BN_mod_mul_montgomery(m, m, m, mont, context) != 1) return false;
        if (BN_is_bit_set(e, bit) && BN_mod_mul_montgomery(m, m, s, mont, context) != 1) {
            return false;
        }
    }
    return BN_mod_mul_montgomery(m, m, radixPower, mont, context) == 1;
}

}  // namespace

PreparedKeys::PreparedKeys(std::span<const PublicKey> keys) {
    BnContext context(BN_CTX_new());
    if (!context) throw std::bad_alloc();
    for (const PublicKey& key : keys) {
        auto prepared = std::make_unique<Key>();
        prepared->key = key;
        prepared->n = Integer(key.modulus);
        prepared->e = Integer(key.exponent);
        if (!prepared->n || !prepared->e) throw std::bad_alloc();
        if (BN_is_odd(prepared->n.get())) {
            prepared->mont.reset(BN_MONT_CTX_new());
            if (!prepared->mont) throw std::bad_alloc();
            if (BN_MONT_CTX_set(prepared->mont.get(), prepared->n.get(), context.get()) != 1) {
                prepared->mont.reset();
            }
        }
        if (prepared->mont && !BN_is_zero(prepared->e.get())) {
            // R mod N is 1 in Montgomery form.
            Bn radix(BN_new());
            prepared->radixPower.reset(BN_new());
            if (!radix || !prepared->radixPower ||
                BN_to_montgomery(radix.get(), BN_value_one(), prepared->mont.get(),
                                 context.get()) != 1 ||
                BN_mod_exp(prepared->radixPower.get(), radix.get(), prepared->e.get(),
                           prepared->n.get(), context.get()) != 1) {
                throw std::bad_alloc();
            }
        }
        keys_.push_back(std::move(prepared));
    }
}

PreparedKeys::~PreparedKeys() = default;

bool PreparedKeys::Holds(std::span<const PublicKey> keys) const {
    return std::equal(keys_.begin(), keys_.end(), keys.begin(), keys.end(),
                      [](const std::unique_ptr<const Key>& prepared, const PublicKey& key) {
                          return prepared->key.modulus == key.modulus &&
                                 prepared->key.exponent == key.exponent;
                      });
}

Status PreparedKeys::Open(const std::array<std::uint8_t, 256>& signature, std::size_t index,
                          OpenedBlock& opened) const {
    opened.fill(0);
    BnContext context(BN_CTX_new());
    if (!context) return kOutOfMemory;
    const Key& key = *keys_.at(index);
    if (!key.radixPower) {
        return Exponentiate(signature, key.n.get(), key.e.get(), key.mont.get(), context.get(),
                            opened);
    }
    Bn s = Integer(signature);
    Bn m(BN_new());
    if (!s || !m) return kOutOfMemory;
    // As Exponentiate refuses it.
    if (BN_cmp(s.get(), key.n.get()) >= 0) return kWrongKey;
    if (!MontgomeryPower(m.get(), s.get(), key.e.get(), key.radixPower.get(), key.mont.get(),
                         context.get()) ||
        BN_num_bytes(m.get()) > static_cast<int>(opened.size())) {
        return kOutOfMemory;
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
