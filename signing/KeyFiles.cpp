#include "KeyFiles.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include "PathText.h"
#include "RsaKeyInfo.h"

namespace QLSign {
namespace {

std::string OpenSslReason() {
    const unsigned long error = ERR_get_error();
    ERR_clear_error();
    if (error == 0) return "unknown reason";
    char text[256];
    ERR_error_string_n(error, text, sizeof text);
    return text;
}

struct BioDeleter {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct BnDeleter {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
struct CtxDeleter {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnDeleter>;

std::shared_ptr<EVP_PKEY> Own(EVP_PKEY* key) {
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

// A file that cannot be opened is reported with the system's reason, not the library's string.
std::unique_ptr<BIO, BioDeleter> OpenPem(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        throw KeyError(path.string() + ": " +
                       std::make_error_code(std::errc::is_a_directory).message());
    }
    // OpenSSL takes file names as UTF-8 on every platform.
    const std::u8string name = path.u8string();
    errno = 0;
    std::unique_ptr<BIO, BioDeleter> bio(
        BIO_new_file(reinterpret_cast<const char*>(name.c_str()), "r"));
    if (!bio) {
        const int reason = errno;
        ERR_clear_error();
        throw KeyError(path.string() + ": " +
                       (reason != 0 ? std::generic_category().message(reason)
                                    : std::string("cannot be read")));
    }
    return bio;
}

// A key file is never decrypted: a passphrase prompt would stall a build. The callback only
// notes that one was asked for, so that the error can say so.
int RefusePassphrase(char*, int, int, void* asked) {
    *static_cast<bool*>(asked) = true;
    return -1;
}

Bn Parameter(const EVP_PKEY* key, const char* name) {
    BIGNUM* value = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &value) != 1) return nullptr;
    return Bn(value);
}

// Checks that the key is one the verifier can use and returns its public half.
PublicKey PublicHalf(const EVP_PKEY* key, const std::string& what) {
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        throw KeyError(what + ": not an RSA key; QLSign signatures need RSA-2048");
    }
    const Bn n = Parameter(key, OSSL_PKEY_PARAM_RSA_N);
    const Bn e = Parameter(key, OSSL_PKEY_PARAM_RSA_E);
    if (!n || !e) throw KeyError(what + ": the RSA modulus and exponent cannot be read");
    if (BN_num_bits(n.get()) != 2048) {
        throw KeyError(what + ": an RSA key of " + std::to_string(BN_num_bits(n.get())) +
                       " bits; QLSign signatures need 2048");
    }
    if (BN_num_bits(e.get()) > 32) {
        throw KeyError(what + ": the public exponent exceeds the 32 bits QLSign allows");
    }
    PublicKey result;
    BN_bn2binpad(n.get(), result.modulus.data(), static_cast<int>(result.modulus.size()));
    BN_bn2binpad(e.get(), result.exponent.data(), static_cast<int>(result.exponent.size()));
    return result;
}

}  // namespace

PrivateKey::PrivateKey(std::shared_ptr<EVP_PKEY> key) : key_(std::move(key)) {}

PrivateKey PrivateKey::Load(const std::string& key) {
    return key.starts_with("pkcs11:") ? LoadFromToken(key) : LoadPem(PathFromText(key));
}

PrivateKey PrivateKey::LoadPem(const std::filesystem::path& path) {
    auto bio = OpenPem(path);
    bool askedForPassphrase = false;
    EVP_PKEY* key =
        PEM_read_bio_PrivateKey(bio.get(), nullptr, RefusePassphrase, &askedForPassphrase);
    ERR_clear_error();
    if (askedForPassphrase) {
        throw KeyError(path.string() +
                       ": the private key is encrypted; encrypted keys are not supported (give "
                       "an unencrypted PEM key or a pkcs11: URI)");
    }
    if (key == nullptr) {
        throw NoPemKeyError(path.string() +
                            ": no PEM private key (\"BEGIN PRIVATE KEY\" or \"BEGIN RSA PRIVATE "
                            "KEY\") in the file");
    }
    PrivateKey result(Own(key));
    PublicHalf(key, path.string());
    return result;
}

PrivateKey PrivateKey::Generate() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (key == nullptr) throw KeyError("cannot generate an RSA key: " + OpenSslReason());
    return PrivateKey(Own(key));
}

PublicKey PrivateKey::Public() const {
    return PublicHalf(key_.get(), "the private key");
}

std::array<std::uint8_t, 256> PrivateKey::Apply(
    const std::array<std::uint8_t, 256>& integer) const {
    std::unique_ptr<EVP_PKEY_CTX, CtxDeleter> context(EVP_PKEY_CTX_new(key_.get(), nullptr));
    std::array<std::uint8_t, 256> result{};
    std::size_t size = result.size();
    if (!context || EVP_PKEY_sign_init(context.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_NO_PADDING) != 1 ||
        EVP_PKEY_sign(context.get(), result.data(), &size, integer.data(), integer.size()) != 1 ||
        size != result.size()) {
        throw KeyError("the RSA private operation failed: " + OpenSslReason());
    }
    return result;
}

namespace {

template <typename Write>
std::string ToPem(Write write) {
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) throw KeyError("cannot write the key: " + OpenSslReason());
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

std::string PrivateKey::PrivatePem() const {
    return ToPem([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key_.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
}

std::string PrivateKey::PublicPem() const {
    return ToPem([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key_.get()); });
}

namespace {

// A public key file is a few hundred bytes.
constexpr std::size_t kUsualKeyFileLimit = 16 * 1024;

// The key in the file that `bio` reads when it is a regular file in the usual form
// (ReadUsualPublicKeyPem); otherwise the file is left to be read from its start, as if
// nothing had read it (a FIFO or a device is not read here at all).
std::optional<PublicKey> ReadUsualKeyFile(BIO* bio, const std::filesystem::path& path) {
#ifdef _WIN32
    // The FILE behind the BIO belongs to libcrypto's C runtime, which need not be this
    // program's: it is not asked what it is, and OpenSSL reads every key file.
    (void)bio;
    (void)path;
    return std::nullopt;
#else
    FILE* file = nullptr;
    struct stat status;
    if (BIO_get_fp(bio, &file) != 1 || file == nullptr || fstat(fileno(file), &status) != 0 ||
        !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    std::string text(kUsualKeyFileLimit + 1, '\0');
    std::size_t size = 0;
    while (size < text.size()) {
        const int got = BIO_read(bio, text.data() + size, static_cast<int>(text.size() - size));
        if (got <= 0) break;
        size += static_cast<std::size_t>(got);
    }
    if (size <= kUsualKeyFileLimit) {
        if (auto key = ReadUsualPublicKeyPem(std::string_view(text.data(), size))) return key;
    }
    ERR_clear_error();
    if (BIO_reset(bio) != 0) {
        ERR_clear_error();
        throw KeyError(path.string() + ": cannot be read");
    }
    return std::nullopt;
#endif
}

}  // namespace

PublicKey LoadPublicKeyPem(const std::filesystem::path& path) {
    auto bio = OpenPem(path);
    // The usual key file without OpenSSL's decoders, whose setting up costs more than all the
    // rest of reading it; such a key passes every check of PublicHalf.
    if (const std::optional<PublicKey> usual = ReadUsualKeyFile(bio.get(), path)) {
        return *usual;
    }
    // Never asks for a pass phrase: qlsign runs in pipelines, with nobody at a terminal.
    bool askedForPassphrase = false;
    EVP_PKEY* raw = PEM_read_bio_PUBKEY(bio.get(), nullptr, RefusePassphrase, &askedForPassphrase);
    ERR_clear_error();
    if (askedForPassphrase) {
        if (raw != nullptr) EVP_PKEY_free(raw);
        throw KeyError(path.string() +
                       ": the key is encrypted; encrypted keys are not supported (give the "
                       "public key, \"BEGIN PUBLIC KEY\")");
    }
    if (raw == nullptr) {
        throw NoPemKeyError(path.string() +
                            ": no PEM public key (\"BEGIN PUBLIC KEY\") in the file");
    }
    const auto key = Own(raw);
    return PublicHalf(key.get(), path.string());
}

}  // namespace QLSign
