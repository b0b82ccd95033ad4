// The format's SHA-256 keeps only the low 32 bits of the bit length in its final block; above
// 512 MiB that differs from the standard. The reference here writes the padding by hand and
// takes the state words straight from the compression function, without SHA256_Final.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>
#include <vector>

#include "ByteSource.h"
#include "ContentDigest.h"

namespace {

using namespace QLSign;

std::array<std::uint8_t, 32> ReferenceWith32BitLength(SHA256_CTX& context, std::uint64_t size) {
    std::vector<std::uint8_t> padding{0x80};
    while ((size + padding.size()) % 64 != 56) padding.push_back(0);
    const std::uint32_t bitsLow = static_cast<std::uint32_t>(size * 8);
    for (int shift = 56; shift >= 0; shift -= 8) {
        padding.push_back(shift >= 32 ? 0 : static_cast<std::uint8_t>(bitsLow >> shift));
    }
    SHA256_Update(&context, padding.data(), padding.size());
    EXPECT_EQ(context.num, 0u) << "the padding must end on a block boundary";
    std::array<std::uint8_t, 32> digest{};
    for (int i = 0; i < 8; ++i) {
        for (int b = 0; b < 4; ++b)
            digest[4 * i + b] = static_cast<std::uint8_t>(context.h[i] >> (24 - 8 * b));
    }
    return digest;
}

// MD5 keeps the whole bit length there, through either path that Update takes.
TEST(ContentDigest, Sha256AboveHalfAGigabyteWritesOnlyTheLowWordOfTheLength) {
    const std::uint64_t size = (std::uint64_t{512} << 20) + 1003;  // bit length 2^32 + 8024
    std::vector<std::uint8_t> chunk(1 << 20);

    ContentDigests digests;
    SHA256_CTX reference;
    SHA256_Init(&reference);
    EVP_MD_CTX* standard = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestInit_ex(standard, EVP_sha256(), nullptr), 1);
    EVP_MD_CTX* md5 = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestInit_ex(md5, EVP_md5(), nullptr), 1);

    for (std::uint64_t position = 0; position < size;) {
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size() - 5, size - position));
        for (std::size_t i = 0; i < piece; i += 4096)
            chunk[i] = static_cast<std::uint8_t>((position + i) >> 12);
        digests.Update(chunk.data(), piece);
        SHA256_Update(&reference, chunk.data(), piece);
        EVP_DigestUpdate(standard, chunk.data(), piece);
        EVP_DigestUpdate(md5, chunk.data(), piece);
        position += piece;
    }
    DigestRecord record;
    digests.Finish(record);
    std::array<std::uint8_t, 32> standardDigest{};
    EVP_DigestFinal_ex(standard, standardDigest.data(), nullptr);
    EVP_MD_CTX_free(standard);
    std::array<std::uint8_t, 16> md5Digest{};
    EVP_DigestFinal_ex(md5, md5Digest.data(), nullptr);
    EVP_MD_CTX_free(md5);

    EXPECT_EQ(record.contentMd5, md5Digest);
    EXPECT_EQ(record.contentSha256, ReferenceWith32BitLength(reference, size));
    EXPECT_NE(record.contentSha256, standardDigest) << "the size must be one where the two differ";
}

// Below 512 MiB the format's digests are the standard ones, whatever the pieces.
TEST(ContentDigest, StandardDigestsBelowHalfAGigabyteInAnyPieces) {
    std::vector<std::uint8_t> data(10000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    ContentDigests digests;
    // Pieces that straddle the 64-byte block boundaries.
    std::size_t at = 0;
    for (const std::size_t piece : {1u, 63u, 4000u, 100u, 5836u}) {
        digests.Update(data.data() + at, piece);
        at += piece;
    }
    ASSERT_EQ(at, data.size());
    DigestRecord record;
    digests.Finish(record);

    std::array<std::uint8_t, 32> sha{};
    std::array<std::uint8_t, 16> md5{};
    EVP_Digest(data.data(), data.size(), sha.data(), nullptr, EVP_sha256(), nullptr);
    EVP_Digest(data.data(), data.size(), md5.data(), nullptr, EVP_md5(), nullptr);
    EXPECT_EQ(record.contentSha256, sha);
    EXPECT_EQ(record.contentMd5, md5);
}

std::array<std::uint8_t, 32> Sha256Of(const std::uint8_t* bytes, std::size_t size) {
    std::array<std::uint8_t, 32> sha{};
    EVP_Digest(bytes, size, sha.data(), nullptr, EVP_sha256(), nullptr);
    return sha;
}

std::array<std::uint8_t, 16> Md5Of(const std::uint8_t* bytes, std::size_t size) {
    std::array<std::uint8_t, 16> md5{};
    EVP_Digest(bytes, size, md5.data(), nullptr, EVP_md5(), nullptr);
    return md5;
}

// Whole blocks go through MD5 and SHA-256 together (StitchedDigests, where the CPU has the SHA
// extensions), the rest through OpenSSL's: every length up to 1,100 bytes and lengths around
// the chunk sizes, split so that the first piece ends anywhere in a block and the second may
// be too short for a block of its own, against OpenSSL's digests of the whole.
TEST(ContentDigest, BothDigestsAtOnceMatchOpenSslAtEveryLengthAndSplit) {
    std::vector<std::uint8_t> data((256 << 10) + 200);
    std::uint32_t seed = 12345;
    for (auto& byte : data)
        byte = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 16);
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 1100; ++length) lengths.push_back(length);
    for (const std::size_t around : {std::size_t{64} << 10, std::size_t{256} << 10}) {
        for (std::size_t length = around - 130; length <= around + 130; length += 13)
            lengths.push_back(length);
    }
    ContentDigests digests;
    for (const std::size_t length : lengths) {
        // A first piece of 0 to 199 bytes, then the rest in one or two pieces.
        const std::size_t first = std::min(length, (length * 37) % 200);
        const std::size_t second = (length - first) / ((length & 1) + 1);
        digests.Update(data.data(), first);
        digests.Update(data.data() + first, second);
        digests.Update(data.data() + first + second, length - first - second);
        DigestRecord record;
        digests.Finish(record);
        SCOPED_TRACE(length);
        ASSERT_EQ(record.contentMd5, Md5Of(data.data(), length));
        ASSERT_EQ(record.contentSha256, Sha256Of(data.data(), length));
    }
}

// A caller that fed one digest alone (the halves are for running them on two threads) and then
// both gets each digest of what it was fed.
TEST(ContentDigest, UpdateAfterOneHalfAloneDigestsWhatEachWasFed) {
    std::vector<std::uint8_t> data(5000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 5);
    ContentDigests digests;
    digests.UpdateMd5(data.data(), 64);
    digests.Update(data.data() + 64, data.size() - 64);
    DigestRecord record;
    digests.Finish(record);
    EXPECT_EQ(record.contentMd5, Md5Of(data.data(), data.size()));
    EXPECT_EQ(record.contentSha256, Sha256Of(data.data() + 64, data.size() - 64));
}

std::array<std::uint8_t, 16> Md5Of(const std::vector<std::uint8_t>& bytes) {
    std::array<std::uint8_t, 16> md5{};
    EVP_Digest(bytes.data(), bytes.size(), md5.data(), nullptr, EVP_md5(), nullptr);
    return md5;
}

// The head digest covers the signed bytes among the file's first 4096, whatever excluded range
// lies there or ends the head; it is worked out only for a pass that asks for it (the signer's
// and inspect's), since verification never compares it.
TEST(ContentDigest, HeadMd5CoversTheSignedBytesOfTheFirst4096OnlyWhenAsked) {
    std::vector<std::uint8_t> file(3 * kDigestChunkSize + 77);
    for (std::size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<std::uint8_t>(i * 13 + (i >> 9));
    struct Case {
        const char* name;
        ExcludedRanges ranges;
    };
    const Case cases[] = {
        {"no range", {}},
        {"a checksum in the head", {{88, 91, ExcludedRange::Kind::Checksum}}},
        {"a range across the head's end", {{4000, 4199, ExcludedRange::Kind::CertificateTable}}},
        {"a range ending the head", {{4090, 4095, ExcludedRange::Kind::CertificateTable}}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> signedHead;
        std::vector<std::uint8_t> signedAll;
        for (std::size_t i = 0; i < file.size(); ++i) {
            bool excluded = false;
            for (const ExcludedRange& r : c.ranges) excluded |= i >= r.start && i <= r.end;
            if (excluded) continue;
            signedAll.push_back(file[i]);
            if (i < 4096) signedHead.push_back(file[i]);
        }
        const std::array<std::uint8_t, 16> none{};
        for (const bool head : {false, true}) {
            MemorySource source(file);
            ContentPass pass;
            pass.headDigest = head;
            DigestRecord record;
            ASSERT_EQ(ComputeContentDigests(source, c.ranges,
                                            static_cast<std::int64_t>(file.size()), record, pass),
                      kNoError)
                << c.name;
            EXPECT_EQ(record.contentMd5, Md5Of(signedAll)) << c.name;
            EXPECT_EQ(record.headMd5, head ? Md5Of(signedHead) : none)
                << c.name << (head ? ": asked for" : ": not asked for");
        }
    }
}

}  // namespace
