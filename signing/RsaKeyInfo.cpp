#include "RsaKeyInfo.h"

#include <openssl/asn1t.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <stdexcept>
#include <string>

namespace QLSign {
namespace {

// SubjectPublicKeyInfo and RSAPublicKey, declared for OpenSSL's ASN.1 codec as OpenSSL declares
// them for X509_PUBKEY and RSA. OpenSSL's own entry points for these go through EVP_PKEY and
// X509_PUBKEY: d2i_RSA_PUBKEY costs 0.35 ms on first use (the X509_PUBKEY callbacks set an error
// mark, which loads every error string of the library), i2d_RSA_PUBKEY 0.1 ms, and d2i_PUBKEY
// and i2d_PUBKEY, through the provider decoders and encoders, more than a millisecond; with
// these declarations the codec alone parses and writes the DER.
// clang-format off
struct KeyInfo {
    X509_ALGOR* algorithm;
    ASN1_BIT_STRING* key;
};
ASN1_SEQUENCE(KeyInfo) = {
    ASN1_SIMPLE(KeyInfo, algorithm, X509_ALGOR),
    ASN1_SIMPLE(KeyInfo, key, ASN1_BIT_STRING),
} ASN1_SEQUENCE_END(KeyInfo)

struct RsaKey {
    BIGNUM* n;
    BIGNUM* e;
};
ASN1_SEQUENCE(RsaKey) = {
    ASN1_SIMPLE(RsaKey, n, BIGNUM),
    ASN1_SIMPLE(RsaKey, e, BIGNUM),
} ASN1_SEQUENCE_END(RsaKey)

template <typename T>
struct ItemDeleter {
    const ASN1_ITEM* item;
    void operator()(T* value) const { ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(value), item); }
};
// clang-format on
template <typename T>
using Item = std::unique_ptr<T, ItemDeleter<T>>;

// Nothing when `der` is not one whole value of `item`.
template <typename T>
Item<T> Decoded(const unsigned char* der, std::size_t size, const ASN1_ITEM* item) {
    if (size > LONG_MAX) return Item<T>(nullptr, {item});
    const unsigned char* next = der;
    Item<T> value(
        reinterpret_cast<T*>(ASN1_item_d2i(nullptr, &next, static_cast<long>(size), item)), {item});
    if (!value) ERR_clear_error();
    if (next != der + size) value.reset();
    return value;
}

std::vector<std::uint8_t> Der(const ASN1_VALUE* value, const ASN1_ITEM* item) {
    unsigned char* der = nullptr;
    const int size = ASN1_item_i2d(value, &der, item);
    if (size <= 0) {
        ERR_clear_error();
        return {};
    }
    std::vector<std::uint8_t> bytes(der, der + size);
    OPENSSL_free(der);
    return bytes;
}

// The bytes i2d_PUBKEY writes for an RSA key; empty when they cannot be made.
std::vector<std::uint8_t> Encoded(BIGNUM* n, BIGNUM* e) {
    RsaKey rsa{n, e};
    const std::vector<std::uint8_t> rsaKey =
        Der(reinterpret_cast<ASN1_VALUE*>(&rsa), ASN1_ITEM_rptr(RsaKey));
    const Item<KeyInfo> info(reinterpret_cast<KeyInfo*>(ASN1_item_new(ASN1_ITEM_rptr(KeyInfo))),
                             {ASN1_ITEM_rptr(KeyInfo)});
    if (rsaKey.empty() || !info ||
        X509_ALGOR_set0(info->algorithm, OBJ_nid2obj(NID_rsaEncryption), V_ASN1_NULL, nullptr) !=
            1 ||
        ASN1_BIT_STRING_set(info->key, const_cast<std::uint8_t*>(rsaKey.data()),
                            static_cast<int>(rsaKey.size())) != 1) {
        ERR_clear_error();
        return {};
    }
    // No unused bits, whatever the last byte: left alone, the codec would drop its zero bits.
    info->key->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
    info->key->flags |= ASN1_STRING_FLAG_BITS_LEFT;
    return Der(reinterpret_cast<ASN1_VALUE*>(info.get()), ASN1_ITEM_rptr(KeyInfo));
}

bool Usual(const BIGNUM* n, const BIGNUM* e) {
    return BN_num_bits(n) == 2048 && BN_is_odd(n) && BN_num_bits(e) >= 2 && BN_num_bits(e) <= 32 &&
           BN_is_odd(e);
}

struct EncodeContextDeleter {
    void operator()(EVP_ENCODE_CTX* context) const { EVP_ENCODE_CTX_free(context); }
};
struct BnDeleter {
    void operator()(BIGNUM* n) const { BN_free(n); }
};

}  // namespace

std::vector<std::uint8_t> RsaKeyInfo(const PublicKey& key) {
    const std::unique_ptr<BIGNUM, BnDeleter> n(
        BN_bin2bn(key.modulus.data(), static_cast<int>(key.modulus.size()), nullptr));
    const std::unique_ptr<BIGNUM, BnDeleter> e(
        BN_bin2bn(key.exponent.data(), static_cast<int>(key.exponent.size()), nullptr));
    if (!n || !e) {
        ERR_clear_error();
        throw std::runtime_error("cannot describe the public key");
    }
    std::vector<std::uint8_t> encoded = Encoded(n.get(), e.get());
    if (encoded.empty()) throw std::runtime_error("cannot encode the public key");
    return encoded;
}

std::optional<PublicKey> ReadUsualRsaKeyInfo(std::span<const std::uint8_t> der) {
    const Item<KeyInfo> info = Decoded<KeyInfo>(der.data(), der.size(), ASN1_ITEM_rptr(KeyInfo));
    if (!info) return std::nullopt;
    const ASN1_OBJECT* algorithm = nullptr;
    X509_ALGOR_get0(&algorithm, nullptr, nullptr, info->algorithm);
    if (OBJ_obj2nid(algorithm) != NID_rsaEncryption) return std::nullopt;
    const Item<RsaKey> rsa = Decoded<RsaKey>(
        info->key->data, static_cast<std::size_t>(info->key->length), ASN1_ITEM_rptr(RsaKey));
    if (!rsa || !Usual(rsa->n, rsa->e)) return std::nullopt;
    // Only the bytes OpenSSL writes for the key (parameters NULL, no unused bits, DER rather than
    // looser BER, integers with no sign bit set): any other encoding is left to the decoders,
    // which may read it differently or refuse it.
    const std::vector<std::uint8_t> again = Encoded(rsa->n, rsa->e);
    if (!std::equal(again.begin(), again.end(), der.begin(), der.end())) return std::nullopt;
    PublicKey key;
    BN_bn2binpad(rsa->n, key.modulus.data(), static_cast<int>(key.modulus.size()));
    BN_bn2binpad(rsa->e, key.exponent.data(), static_cast<int>(key.exponent.size()));
    return key;
}

std::optional<PublicKey> ReadUsualPublicKeyPem(std::string_view pem) {
    constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----\n";
    constexpr std::string_view kEnd = "-----END PUBLIC KEY-----\n";
    if (pem.size() < kBegin.size() + kEnd.size() || pem.size() > INT_MAX ||
        !pem.starts_with(kBegin) || !pem.ends_with(kEnd)) {
        return std::nullopt;
    }
    const std::string_view body =
        pem.substr(kBegin.size(), pem.size() - kBegin.size() - kEnd.size());
    if (body.empty()) return std::nullopt;
    // The armour is only compared: PEM_read_bio, which would also take headers and text around
    // the block, costs 0.07 ms more on first use than the decoding below.
    const std::unique_ptr<EVP_ENCODE_CTX, EncodeContextDeleter> context(EVP_ENCODE_CTX_new());
    if (!context) return std::nullopt;
    // Base64 never decodes to more bytes than it has characters (EVP_DecodeUpdate writes whole
    // groups of 3, hence the 3 more).
    std::vector<std::uint8_t> der(body.size() + 3);
    int decoded = 0;
    int last = 0;
    EVP_DecodeInit(context.get());
    if (EVP_DecodeUpdate(context.get(), der.data(), &decoded,
                         reinterpret_cast<const unsigned char*>(body.data()),
                         static_cast<int>(body.size())) < 0 ||
        EVP_DecodeFinal(context.get(), der.data() + decoded, &last) != 1 || decoded + last == 0) {
        ERR_clear_error();
        return std::nullopt;
    }
    der.resize(static_cast<std::size_t>(decoded + last));
    // EVP_DecodeUpdate passes over white space anywhere, line ends of any kind, lines of any
    // length and bits left set after the last byte; the file must be the one text that
    // EVP_EncodeUpdate, as PEM_write_bio_PUBKEY does, writes for these bytes.
    std::string again(EVP_ENCODE_LENGTH(der.size()), '\0');
    int encoded = 0;
    int tail = 0;
    EVP_EncodeInit(context.get());
    if (EVP_EncodeUpdate(context.get(), reinterpret_cast<unsigned char*>(again.data()), &encoded,
                         der.data(), static_cast<int>(der.size())) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    EVP_EncodeFinal(context.get(), reinterpret_cast<unsigned char*>(again.data()) + encoded, &tail);
    if (std::string_view(again.data(), static_cast<std::size_t>(encoded + tail)) != body) {
        return std::nullopt;
    }
    return ReadUsualRsaKeyInfo(der);
}

}  // namespace QLSign
