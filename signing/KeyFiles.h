#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "PublicKey.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace QLSign {

// A problem with a key file or a key, described for the person running the tool as
// "KEY: reason".
class KeyError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The file holds no PEM key of the kind asked for (nor one that is encrypted).
class NoPemKeyError : public KeyError {
  public:
    using KeyError::KeyError;
};

// What signing needs of a private key: its public half and the raw RSA private operation on
// a 256-byte big-endian integer below the modulus (the format has no padding scheme). A key
// read from a file is one; a key that never leaves a hardware token can be another.
class RawRsaKey {
  public:
    virtual ~RawRsaKey() = default;
    virtual PublicKey Public() const = 0;
    virtual std::array<std::uint8_t, 256> Apply(
        const std::array<std::uint8_t, 256>& integer) const = 0;
};

// A 2048-bit RSA private key whose public exponent fits in 32 bits, the only kind the
// format's verifier can use.
class PrivateKey final : public RawRsaKey {
  public:
    // `key` names a PEM file, or a key in a token by its "pkcs11:" URI.
    static PrivateKey Load(const std::string& key);
    static PrivateKey LoadPem(const std::filesystem::path& path);
    // A key that never leaves its PKCS#11 token, named by a "pkcs11:" URI (RFC 7512) and used
    // through OpenSSL's pkcs11 engine. The URI's module-path attribute chooses the token's
    // module; the PIN comes from its pin-value attribute or from the environment variable
    // QLSIGN_PKCS11_PIN.
    static PrivateKey LoadFromToken(const std::string& uri);
    // A fresh key, for tests that need a signer the verifier does not trust.
    static PrivateKey Generate();

    PublicKey Public() const override;
    // The key in PEM form: the private key unencrypted (PKCS #8), the public key as
    // "BEGIN PUBLIC KEY".
    std::string PrivatePem() const;
    std::string PublicPem() const;

    // OpenSSL's blinded, constant-time path does the arithmetic.
    std::array<std::uint8_t, 256> Apply(
        const std::array<std::uint8_t, 256>& integer) const override;

  private:
    explicit PrivateKey(std::shared_ptr<EVP_PKEY> key);
    std::shared_ptr<EVP_PKEY> key_;
};

// Reads a PEM public key ("BEGIN PUBLIC KEY") of the same kind.
PublicKey LoadPublicKeyPem(const std::filesystem::path& path);

}  // namespace QLSign
