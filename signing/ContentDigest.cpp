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

// The head context takes only the start of the file while the other MD5 runs on to the end, so the
// two cannot share one state. Defining the struct here keeps the OpenSSL types out of the header.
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

// Defaulted here rather than in the header because unique_ptr needs the complete State to delete
// it.
ContentDigests::~ContentDigests() = default;

void ContentDigests::UpdateMd5(std::uint64_t filePosition, const std::uint8_t* data,
                               std::size_t size) {
    // The test also keeps the unsigned subtraction below from wrapping. With a head of 4096 bytes,
    // a piece of 200 bytes at position 4000 gives its first 96 to the head digest and all 200 to
    // the content digest.
    if (filePosition < Format::kHeadSize) {
        const auto head = static_cast<std::size_t>(
            std::min<std::uint64_t>(size, Format::kHeadSize - filePosition));
        MD5_Update(&state_->headMd5, data, head);
    }
    MD5_Update(&state_->md5, data, size);
}

void ContentDigests::UpdateSha256(const std::uint8_t* data, std::size_t size) {
    SHA256_Update(&state_->sha256, data, size);
}

void ContentDigests::Update(std::uint64_t filePosition, const std::uint8_t* data,
                            std::size_t size) {
    UpdateMd5(filePosition, data, size);
    UpdateSha256(data, size);
}

void ContentDigests::Finish(DigestRecord& record) {
    MD5_Final(record.headMd5.data(), &state_->headMd5);
    MD5_Final(record.contentMd5.data(), &state_->md5);
    // Nl/Nh hold the bit length's low and high words; the format keeps only the low one.
    state_->sha256.Nh = 0;
    // The high word has to be cleared after the last update, which may carry into it, and before
    // this call, which writes both words into the padding.
    SHA256_Final(record.contentSha256.data(), &state_->sha256);
}

namespace {

// Works in step with the reader: there is one buffer, so Submit must be done with its bytes before
// it returns, as the next read overwrites them.
class InterleavedDigests final : public DigestEngine {
  public:
    explicit InterleavedDigests(ByteSink* copy) : buffer_(kDigestChunkSize), copy_(copy) {}

    std::uint8_t* NextBuffer() override { return buffer_.data(); }

    void Submit(std::uint64_t filePosition, std::size_t size, bool digest,
                std::size_t copyBytes) override {
        if (digest) digests_.Update(filePosition, buffer_.data(), size);
        // The first failed write stops all later ones, but digesting goes on and the failure is
        // reported by Finish. A null sink is never reached as long as copyBytes is 0.
        if (copyBytes != 0 && copyOk_) copyOk_ = copy_->Write(buffer_.data(), copyBytes);
    }

    bool Finish(DigestRecord& record) override {
        digests_.Finish(record);
        return copyOk_;
    }

  private:
    std::vector<std::uint8_t> buffer_;
    ContentDigests digests_;
    ByteSink* copy_;
    bool copyOk_ = true;
};

}  // namespace

std::unique_ptr<DigestEngine> MakeInterleavedDigests(ByteSink* copy) {
    return std::make_unique<InterleavedDigests>(copy);
}

Status ComputeContentDigests(ByteSource& file, const ExcludedRanges& ranges,
                             std::int64_t fileLength, DigestRecord& computed,
                             const ContentPass& pass) {
    std::unique_ptr<DigestEngine> engine;
    try {
        // An engine set in the pass replaces the default one. Either way its allocations happen
        // before the file is touched.
        engine = (pass.engine != nullptr ? pass.engine : MakeInterleavedDigests)(pass.copy);
    } catch (const std::bad_alloc&) {
        return {kOutOfResources, "out of memory for the content buffer"};
    }
    if (!file.SeekTo(0)) return {kMissingInput, "the file cannot be rewound"};
    constexpr Status kCutShort{kReadFailed, "the signed content cannot be read in full"};

    const auto length = static_cast<std::uint64_t>(fileLength);
    // Without a sink the copy end is 0, which makes copyBytes 0 for each piece and keeps the
    // engine off the null pointer.
    const std::uint64_t copyEnd = pass.copy != nullptr ? pass.copyEnd : 0;
    // Reads [from, to) from the current position, which the caller has put at `from`.
    auto readPiece = [&](std::uint64_t from, std::uint64_t to, bool digest) {
        while (from < to) {
            const auto size =
                static_cast<std::size_t>(std::min<std::uint64_t>(to - from, kDigestChunkSize));
            std::uint8_t* buffer = engine->NextBuffer();
            if (!file.ReadExactly(buffer, size)) return false;
            // The copied part is a prefix of the chunk. For a chunk of 500 bytes read from 1000
            // with copyEnd at 1200, 200 bytes are copied while the digests can still take all 500.
            const auto copyBytes = static_cast<std::size_t>(
                from < copyEnd ? std::min<std::uint64_t>(size, copyEnd - from) : 0);
            engine->Submit(from, size, digest, copyBytes);
            from += size;
        }
        return true;
    };

    std::uint64_t position = 0;
    bool reachedEnd = false;
    for (const ExcludedRange& range : ranges) {
        // Starts ascend, so no later range can matter either; the read after the loop covers the
        // rest.
        if (range.start >= length) {
            break;
        }
        if (range.start > position && !readPiece(position, range.start, true)) return kCutShort;
        // The copy needs the excluded bytes too; the verifier steps over them.
        const std::uint64_t copyTo = std::min(range.end + 1, copyEnd);
        // Copied but not digested. If the copy ends before this range, or the range is empty,
        // copyTo is not above the start and nothing is read.
        if (range.start < copyTo && !readPiece(range.start, copyTo, false)) return kCutShort;
        if (range.end + 1 >= length) {
            reachedEnd = true;
            break;
        }
        position = range.end + 1;
        // Seeks only if the copy has not already brought the file there. For the range 100 to 199,
        // a copyEnd of 150 leaves the file at 150 and needs a seek to 200; a copyEnd of 500 leaves
        // it at 200 already.
        if (copyTo != position && !file.SeekTo(static_cast<std::int64_t>(position))) {
            return kCutShort;
        }
    }
    // Skipped when the last range reached the end of the file, since position was not advanced
    // past it and its bytes would be digested.
    if (!reachedEnd && !readPiece(position, length, true)) return kCutShort;

    if (!engine->Finish(computed)) {
        return {kReadFailed, "the copy of the file could not be written"};
    }
    computed.signedLength = SignedLength(ranges, fileLength);
    return kNoError;
}

}  // namespace QLSign
