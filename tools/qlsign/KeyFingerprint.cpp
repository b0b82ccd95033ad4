// Low-level SHA-256 needs no provider to be fetched.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "KeyFingerprint.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "RsaKeyInfo.h"

namespace {

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

void FreeBn(BIGNUM* n) {
    BN_free(n);
}

// The DER SubjectPublicKeyInfo through OpenSSL's encoders.
std::vector<std::uint8_t> EncodedByOpenSsl(const QLSign::PublicKey& key) {
    const Owned<BIGNUM, FreeBn> n(
        BN_bin2bn(key.modulus.data(), static_cast<int>(key.modulus.size()), nullptr));
    const Owned<BIGNUM, FreeBn> e(
        BN_bin2bn(key.exponent.data(), static_cast<int>(key.exponent.size()), nullptr));
    const Owned<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free> builder(OSSL_PARAM_BLD_new());
    if (!n || !e || !builder ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get())) {
        throw std::runtime_error("cannot describe the public key");
    }
    const Owned<OSSL_PARAM, OSSL_PARAM_free> params(OSSL_PARAM_BLD_to_param(builder.get()));
    const Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        throw std::runtime_error("cannot describe the public key");
    }
    const Owned<EVP_PKEY, EVP_PKEY_free> pkey(raw);

    unsigned char* der = nullptr;
    const int size = i2d_PUBKEY(pkey.get(), &der);
    if (size <= 0) throw std::runtime_error("cannot encode the public key");
    std::vector<std::uint8_t> encoded(der, der + size);
    OPENSSL_free(der);
    return encoded;
}

}  // namespace

std::string KeyFingerprint(const QLSign::PublicKey& key) {
    // The usual key is encoded here, as OpenSSL would: its encoders cost a command that prints
    // no fingerprint, or one, more than the rest of its start.
    std::optional<std::vector<std::uint8_t>> usual = QLSign::UsualRsaKeyInfo(key);
    const std::vector<std::uint8_t> encoded = usual ? std::move(*usual) : EncodedByOpenSsl(key);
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
