// The usual RSA key is written and read without OpenSSL's EVP_PKEY encoders and decoders: exactly
// as they write and read it, and every other key or key file is left to them.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KeyFiles.h"
#include "RsaKeyInfo.h"
#include "TempDirectory.h"
#include "TestSupport.h"

namespace {

using namespace QLSign;
using namespace QLSignTest;

using Bytes = std::vector<std::uint8_t>;

PublicKey WithExponent(PublicKey key, std::uint32_t e) {
    for (int i = 3; i >= 0; --i, e >>= 8) key.exponent[static_cast<std::size_t>(i)] = e & 0xff;
    return key;
}

// The key as OpenSSL holds it, made from its modulus and exponent alone.
std::shared_ptr<EVP_PKEY> OpenSslKey(const PublicKey& key) {
    BIGNUM* n = BN_bin2bn(key.modulus.data(), static_cast<int>(key.modulus.size()), nullptr);
    BIGNUM* e = BN_bin2bn(key.exponent.data(), static_cast<int>(key.exponent.size()), nullptr);
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n);
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* made = nullptr;
    EVP_PKEY_fromdata_init(context);
    EVP_PKEY_fromdata(context, &made, EVP_PKEY_PUBLIC_KEY, params);
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    BN_free(e);
    BN_free(n);
    return std::shared_ptr<EVP_PKEY>(made, EVP_PKEY_free);
}

Bytes OpenSslDer(const PublicKey& key) {
    unsigned char* der = nullptr;
    const int size = i2d_PUBKEY(OpenSslKey(key).get(), &der);
    Bytes bytes(der, der + std::max(size, 0));
    OPENSSL_free(der);
    return bytes;
}

std::string OpenSslPem(const PublicKey& key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, OpenSslKey(key).get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return pem;
}

std::vector<PublicKey> UsualKeys() {
    const PublicKey signing = SigningKey().Public();
    return {signing,
            OtherKey().Public(),
            WithExponent(signing, 3),
            WithExponent(signing, 0x7f),
            WithExponent(signing, 0x81),  // a leading zero byte keeps it positive
            WithExponent(signing, 0x10001),
            WithExponent(signing, 0x7fffffff),
            WithExponent(signing, 0x80000001),
            WithExponent(signing, 0xffffffff)};
}

// Keys outside the usual form: the fingerprint's encoding covers them too, the reader leaves them.
std::vector<PublicKey> UnusualKeys() {
    const PublicKey signing = SigningKey().Public();
    PublicKey even = signing;
    even.modulus.back() &= 0xfe;
    PublicKey short_ = signing;
    short_.modulus.front() = 0x7f;
    PublicKey shorter = signing;
    std::fill_n(shorter.modulus.begin(), 128, 0);  // 1024 bits
    return {WithExponent(signing, 0),
            WithExponent(signing, 1),
            WithExponent(signing, 2),
            WithExponent(signing, 0x10000),
            even,
            short_,
            shorter};
}

TEST(UsualRsaKeyInfo, IsWhatOpenSslWritesAndReadsBack) {
    for (const PublicKey& key : UsualKeys()) {
        const Bytes expected = OpenSslDer(key);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(RsaKeyInfo(key), expected);
        const std::optional<PublicKey> read = ReadUsualRsaKeyInfo(expected);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->modulus, key.modulus);
        EXPECT_EQ(read->exponent, key.exponent);
        const std::optional<PublicKey> fromPem = ReadUsualPublicKeyPem(OpenSslPem(key));
        ASSERT_TRUE(fromPem.has_value());
        EXPECT_EQ(fromPem->modulus, key.modulus);
        EXPECT_EQ(fromPem->exponent, key.exponent);
    }
}

TEST(UsualRsaKeyInfo, LeavesEveryOtherKeyToOpenSsl) {
    for (const PublicKey& key : UnusualKeys()) {
        const Bytes expected = OpenSslDer(key);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(RsaKeyInfo(key), expected);
        EXPECT_FALSE(ReadUsualRsaKeyInfo(expected).has_value());
        EXPECT_FALSE(ReadUsualPublicKeyPem(OpenSslPem(key)).has_value());
    }
}

TEST(UsualRsaKeyInfo, ReadsOnlyTheExactEncoding) {
    const Bytes der = OpenSslDer(SigningKey().Public());
    // Each byte of the headers, before the modulus and between it and the exponent; which
    // values the key's own bytes may take is the test above.
    for (std::size_t i = 0; i < der.size(); ++i) {
        if (i >= 33 && i != 289 && i != 290) continue;
        Bytes changed = der;
        changed[i] ^= 0x01;
        EXPECT_FALSE(ReadUsualRsaKeyInfo(changed).has_value()) << "byte " << i;
    }
    Bytes longer = der;
    longer.push_back(0);
    EXPECT_FALSE(ReadUsualRsaKeyInfo(longer).has_value());
    EXPECT_FALSE(ReadUsualRsaKeyInfo(std::span(der).first(der.size() - 1)).has_value());
    EXPECT_FALSE(ReadUsualRsaKeyInfo({}).has_value());

    // Encodings that the decoders may read as the same key, or as another algorithm's.
    Bytes noParameters = der;  // rsaEncryption without its NULL
    noParameters.erase(noParameters.begin() + 17, noParameters.begin() + 19);
    noParameters[3] -= 2;
    noParameters[5] -= 2;
    Bytes pss = der;  // the RSASSA-PSS identifier, no parameters
    pss.erase(pss.begin() + 17, pss.begin() + 19);
    pss[3] -= 2;
    pss[5] -= 2;
    pss[16] = 0x0a;
    Bytes longLength = der;  // the exponent's length in the long form
    longLength.insert(longLength.begin() + 290, 0x81);
    for (const std::size_t at : {std::size_t{3}, std::size_t{22}, std::size_t{27}})
        ++longLength[at];
    const Bytes others[] = {noParameters, pss, longLength};
    for (const Bytes& other : others) {
        const unsigned char* next = other.data();
        EVP_PKEY* decoded = d2i_PUBKEY(nullptr, &next, static_cast<long>(other.size()));
        EXPECT_NE(decoded, nullptr) << (&other - others);
        EVP_PKEY_free(decoded);
        EXPECT_FALSE(ReadUsualRsaKeyInfo(other).has_value());
    }
    // The modulus without the zero byte that keeps it positive: a negative INTEGER in DER.
    Bytes negative = der;
    negative.erase(negative.begin() + 32);
    for (const std::size_t at : {std::size_t{3}, std::size_t{22}, std::size_t{27}, std::size_t{31}})
        --negative[at];
    EXPECT_FALSE(ReadUsualRsaKeyInfo(negative).has_value());
}

// Each text that is not the usual key file goes to OpenSSL, which reads the same key from most
// of them; LoadPublicKeyPem gives that key either way.
TEST(UsualRsaKeyInfo, KeyFilesInAnyOtherFormAreLeftToOpenSsl) {
    const PublicKey key = OtherKey().Public();
    const std::string pem = OpenSslPem(key);
    const std::size_t firstLineEnd = pem.find('\n');
    std::string crlf;
    for (char c : pem) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string longLine = pem;  // the first two lines of base64 made one
    longLine.erase(pem.find('\n', firstLineEnd + 1), 1);
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"text before the block", "a comment\n" + pem},
        {"text after the block", pem + "a comment\n"},
        {"no final line feed", pem.substr(0, pem.size() - 1)},
        {"lines ending in CR LF", crlf},
        {"a longer line", longLine},
        {"another label", "-----BEGIN RSA PUBLIC KEY-----" + pem.substr(firstLineEnd)},
        {"a header",
         pem.substr(0, firstLineEnd + 1) + "Comment: x\n\n" + pem.substr(firstLineEnd + 1)},
        {"padding within", pem.substr(0, firstLineEnd + 5) + "=" + pem.substr(firstLineEnd + 6)},
    };
    TestSupport::TempDirectory dir;
    int readByOpenSsl = 0;
    for (const Case& c : cases) {
        EXPECT_FALSE(ReadUsualPublicKeyPem(c.text).has_value()) << c.name;
        BIO* bio = BIO_new_mem_buf(c.text.data(), static_cast<int>(c.text.size()));
        EVP_PKEY* expected = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        const auto file = dir.Write("key.pem", c.text);
        if (expected != nullptr) {
            EVP_PKEY_free(expected);
            ++readByOpenSsl;
            const PublicKey loaded = LoadPublicKeyPem(file);
            EXPECT_EQ(loaded.modulus, key.modulus) << c.name;
            EXPECT_EQ(loaded.exponent, key.exponent) << c.name;
        } else {
            EXPECT_THROW(LoadPublicKeyPem(file), NoPemKeyError) << c.name;
        }
    }
    // The file was read again from its start after the look above.
    EXPECT_GE(readByOpenSsl, 3);
}

// The text of bytes that end within a base64 quantum has bits that carry nothing; OpenSSL
// writes them as zeros and reads them whatever they are.
TEST(UsualRsaKeyInfo, SetUnusedBitsAreLeftToOpenSsl) {
    const PublicKey key = WithExponent(SigningKey().Public(), 0x81);
    std::string pem = OpenSslPem(key);
    const std::size_t padding = pem.find('=');
    ASSERT_NE(padding, std::string::npos);
    ASSERT_EQ(pem[padding + 1], '\n');  // one byte of padding: two unused bits
    const char last = pem[padding - 1];
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    ASSERT_EQ(alphabet.find(last) % 4, 0u);
    pem[padding - 1] = alphabet[alphabet.find(last) + 1];
    EXPECT_FALSE(ReadUsualPublicKeyPem(pem).has_value());
    TestSupport::TempDirectory dir;
    const PublicKey loaded = LoadPublicKeyPem(dir.Write("key.pem", pem));
    EXPECT_EQ(loaded.modulus, key.modulus);
    EXPECT_EQ(loaded.exponent, key.exponent);
}

}  // namespace
