// The low-level digest interfaces are deprecated in OpenSSL 3 but still shipped; they are the
// only ones that expose the SHA-256 length words, which the format's digest needs.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "ContentDigest.h"

#include <openssl/md5.h>
#include <openssl/sha.h>

#include <algorithm>
#include <new>
#include <vector>

#include "BlockFormat.h"
#include "ExcludedRanges.h"

namespace QLSign {

struct ContentDigests::State {
    MD5_CTX md5;
    MD5_CTX headMd5;
    SHA256_CTX sha256;
};

ContentDigests::ContentDigests() : state_(std::make_unique<State>()) {
    MD5_Init(&state_->md5);
    MD5_Init(&state_->headMd5);
    SHA256_Init(&state_->sha256);
}

ContentDigests::~ContentDigests() = default;

void ContentDigests::Update(std::uint64_t filePosition, const std::uint8_t* data,
                            std::size_t size) {
    if (filePosition < Format::kHeadSize) {
        const auto head = static_cast<std::size_t>(
            std::min<std::uint64_t>(size, Format::kHeadSize - filePosition));
        MD5_Update(&state_->headMd5, data, head);
    }
    MD5_Update(&state_->md5, data, size);
    SHA256_Update(&state_->sha256, data, size);
}

void ContentDigests::Finish(DigestRecord& record) {
    MD5_Final(record.headMd5.data(), &state_->headMd5);
    MD5_Final(record.contentMd5.data(), &state_->md5);
    // Nl/Nh hold the bit length's low and high words; the format keeps only the low one.
    state_->sha256.Nh = 0;
    SHA256_Final(record.contentSha256.data(), &state_->sha256);
}

namespace {

// Large enough that system calls cost nothing next to hashing, small enough that the chunk is
// still in cache when the second digest reads it.
constexpr std::size_t kChunkSize = 256 * 1024;

}  // namespace

ErrorCode ComputeContentDigests(ByteSource& file, const ExcludedRanges& ranges,
                                std::int64_t fileLength, DigestRecord& computed) {
    std::vector<std::uint8_t> chunk;
    std::unique_ptr<ContentDigests> digests;
    try {
        chunk.resize(kChunkSize);
        digests = std::make_unique<ContentDigests>();
    } catch (const std::bad_alloc&) {
        return kOutOfResources;
    }
    if (!file.SeekTo(0)) return kMissingInput;

    const auto length = static_cast<std::uint64_t>(fileLength);
    // Reads [from, to) from the current position, which the caller has put at `from`.
    auto readPiece = [&](std::uint64_t from, std::uint64_t to) {
        while (from < to) {
            const auto size =
                static_cast<std::size_t>(std::min<std::uint64_t>(to - from, kChunkSize));
            if (!file.ReadExactly(chunk.data(), size)) return false;
            digests->Update(from, chunk.data(), size);
            from += size;
        }
        return true;
    };

    std::uint64_t position = 0;
    bool reachedEnd = false;
    for (const ExcludedRange& range : ranges) {
        if (range.start >= length) {
            break;
        }
        if (range.start > position && !readPiece(position, range.start)) return kReadFailed;
        if (range.end + 1 >= length) {
            reachedEnd = true;
            break;
        }
        position = range.end + 1;
        if (!file.SeekTo(static_cast<std::int64_t>(position))) return kReadFailed;
    }
    if (!reachedEnd && !readPiece(position, length)) return kReadFailed;

    digests->Finish(computed);
    computed.signedLength = SignedLength(ranges, fileLength);
    return kNoError;
}

}  // namespace QLSign
