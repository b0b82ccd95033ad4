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
#include "StitchedDigests.h"

namespace QLSign {

// The two contexts share nothing, which lets TwoThreadDigests run UpdateMd5 and UpdateSha256 on
// different threads at the same time. Update and Finish touch both, so no other thread may be
// using either context then.
struct ContentDigests::State {
    MD5_CTX md5;
    SHA256_CTX sha256;
};

ContentDigests::ContentDigests() : state_(std::make_unique<State>()) {
    MD5_Init(&state_->md5);
    SHA256_Init(&state_->sha256);
}

// Defined here because the unique_ptr needs the complete State to delete it.
ContentDigests::~ContentDigests() = default;

void ContentDigests::UpdateMd5(const std::uint8_t* data, std::size_t size) {
    MD5_Update(&state_->md5, data, size);
}

void ContentDigests::UpdateSha256(const std::uint8_t* data, std::size_t size) {
    SHA256_Update(&state_->sha256, data, size);
}

namespace {

// What MD5_Update and SHA256_Update add to a context's bit count for `size` bytes.
void CountBits(unsigned int& low, unsigned int& high, std::size_t size) {
    // The count is kept in bits, as two 32-bit words: size * 8 gives the low word, and size >> 29
    // is what overflows into the high one. For 512 MiB, `added` is 0 and `high` grows by 1.
    const auto added = static_cast<unsigned int>(static_cast<std::uint64_t>(size) << 3);
    const unsigned int sum = low + added;
    // Unsigned addition wraps, so a sum below the old value means a carry: 0xFFFFFE00 plus 64
    // bytes (0x200 bits) gives 0.
    if (sum < low) ++high;
    high += static_cast<unsigned int>(static_cast<std::uint64_t>(size) >> 29);
    low = sum;
}

}  // namespace

bool ContentDigests::BothAtOnce() {
    return StitchedDigests::Available();
}

void ContentDigests::Update(const std::uint8_t* data, std::size_t size) {
    MD5_CTX& md5 = state_->md5;
    SHA256_CTX& sha256 = state_->sha256;
    // The whole blocks go through both digests at once where the CPU can, which takes little
    // more than MD5 alone; that needs both contexts at the same place in the same bytes.
    const bool together = StitchedDigests::Available() && md5.num == sha256.num &&
                          md5.Nl == sha256.Nl && md5.Nh == sha256.Nh;
    // Two blocks are the least that is sure to leave a whole one after a partly filled block is
    // completed. With 64-byte blocks, 128 bytes less a fill of at most 63 leave 65 or more.
    if (!together || size < 2 * StitchedDigests::kBlock) {
        UpdateMd5(data, size);
        UpdateSha256(data, size);
        return;
    }
    // Completes the block both contexts have buffered, so that their state words stand at a block
    // boundary, where Compress can take over. With 10 bytes buffered and 200 given, 54 go here,
    // 128 through Compress and 18 to the updates at the end.
    if (md5.num != 0) {
        const std::size_t fill = StitchedDigests::kBlock - md5.num;
        UpdateMd5(data, fill);
        UpdateSha256(data, fill);
        data += fill;
        size -= fill;
    }
    const std::size_t blocks = size / StitchedDigests::kBlock;
    const std::size_t whole = blocks * StitchedDigests::kBlock;
    // MD5_CTX keeps its state in four named fields, so they are copied out and back; the SHA-256
    // state is already an array and is updated in place.
    std::uint32_t words[4] = {md5.A, md5.B, md5.C, md5.D};
    StitchedDigests::Compress(words, sha256.h, data, blocks);
    md5.A = words[0];
    md5.B = words[1];
    md5.C = words[2];
    md5.D = words[3];
    // Compress bypasses OpenSSL's updates, so its bytes are counted by hand. Otherwise the length
    // in the final padding would be wrong. Only `whole` is added, as the updates count the fill
    // and the tail themselves.
    CountBits(md5.Nl, md5.Nh, whole);
    CountBits(sha256.Nl, sha256.Nh, whole);
    UpdateMd5(data + whole, size - whole);
    UpdateSha256(data + whole, size - whole);
}

void ContentDigests::Finish(DigestRecord& record) {
    MD5_Final(record.contentMd5.data(), &state_->md5);
    // Nl/Nh hold the bit length's low and high words; the format keeps only the low one.
    state_->sha256.Nh = 0;
    // The cleared high word matters from 512 MiB of content on, where the bit count passes 32 bits
    // and the result departs from standard SHA-256. MD5 above keeps its full count.
    SHA256_Final(record.contentSha256.data(), &state_->sha256);
    // Both contexts start over, so the same object can digest the next file.
    MD5_Init(&state_->md5);
    SHA256_Init(&state_->sha256);
}

// The buffer is allocated for the first file and kept for later ones. A failed allocation throws,
// which ComputeContentDigests catches around this call.
void InterleavedDigests::Begin(ByteSink* copy, std::uint64_t) {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kDigestChunkSize);
    copy_ = copy;
    copyOk_ = true;
}

void InterleavedDigests::Submit(std::size_t size, bool digest, std::size_t copyBytes) {
    if (digest) digests_.Update(buffer_.get(), size);
    // A failed write is remembered until the next Begin: no more is written, but the digests go
    // on.
    if (copyBytes != 0 && copyOk_) copyOk_ = copy_->Write(buffer_.get(), copyBytes);
}

bool InterleavedDigests::Finish(DigestRecord& record) {
    digests_.Finish(record);
    return copyOk_;
}

// Splits the file into ascending half-open pieces, while a range's `end` is its last byte. For a
// length of 1000 and the range 100 to 199, the pieces are 0-100 and 200-1000, both digested; a
// copyEnd of 150 adds 100-150 between them, undigested. The ranges must be in order and must not
// overlap.
std::vector<ContentPiece> PlanContentPieces(const ExcludedRanges& ranges, std::uint64_t length,
                                            std::uint64_t copyEnd) {
    std::vector<ContentPiece> pieces;
    std::uint64_t position = 0;
    for (const ExcludedRange& range : ranges) {
        if (range.start >= length) break;
        if (range.start > position) pieces.push_back({position, range.start, true});
        // The copy needs the excluded bytes too; the verifier steps over them.
        const std::uint64_t copyTo = std::min(range.end + 1, copyEnd);
        if (range.start < copyTo) pieces.push_back({range.start, copyTo, false});
        // The range reaches the last byte, so no signed content follows it.
        if (range.end + 1 >= length) return pieces;
        position = range.end + 1;
    }
    if (position < length) pieces.push_back({position, length, true});
    return pieces;
}

Status ComputeContentDigests(ByteSource& file, const ExcludedRanges& ranges,
                             std::int64_t fileLength, DigestRecord& computed,
                             const ContentPass& pass) {
    const auto length = static_cast<std::uint64_t>(fileLength);
    const std::uint64_t copyEnd = pass.copy != nullptr ? pass.copyEnd : 0;
    // Earlier steps have moved the read position, and the loop below counts on starting at 0.
    if (!file.SeekTo(0)) return {kMissingInput, "the file cannot be rewound"};
    std::unique_ptr<DigestEngine> ownEngine;
    DigestEngine* engine = pass.engine;
    std::vector<ContentPiece> pieces;
    try {
        pieces = PlanContentPieces(ranges, length, copyEnd);
        if (engine == nullptr) engine = (ownEngine = std::make_unique<InterleavedDigests>()).get();
        // Counts what will be read, including excluded bytes that only the copy needs.
        std::uint64_t bytes = 0;
        for (const ContentPiece& piece : pieces) bytes += piece.to - piece.from;
        engine->Begin(pass.copy, bytes);
    } catch (const std::bad_alloc&) {
        return {kOutOfResources, "out of memory for the content buffer"};
    }

    MD5_CTX head;
    MD5_Init(&head);
    std::uint64_t position = 0;
    bool read = true;
    for (const ContentPiece& piece : pieces) {
        // Seeks only across a gap; pieces that touch are read straight on.
        if (piece.from != position && !file.SeekTo(static_cast<std::int64_t>(piece.from))) {
            read = false;
            break;
        }
        for (position = piece.from; position < piece.to && read;) {
            const auto size = static_cast<std::size_t>(
                std::min<std::uint64_t>(piece.to - position, kDigestChunkSize));
            std::uint8_t* buffer = engine->NextBuffer();
            if (!file.ReadExactly(buffer, size)) {
                read = false;
                break;
            }
            // The part of this chunk that lies before copyEnd: 50 bytes for a chunk of 100 at
            // position 100 with copyEnd 150. Below copyEnd the pieces leave no gap, so these parts
            // join up in file order.
            const auto copyBytes = static_cast<std::size_t>(
                position < copyEnd ? std::min<std::uint64_t>(size, copyEnd - position) : 0);
            // Takes the signed bytes among the file's first kHeadSize; excluded ones are left out
            // here too.
            if (piece.digest && pass.headDigest && position < Format::kHeadSize) {
                MD5_Update(&head, buffer,
                           static_cast<std::size_t>(
                               std::min<std::uint64_t>(size, Format::kHeadSize - position)));
            }
            engine->Submit(size, piece.digest, copyBytes);
            position += size;
        }
        if (!read) break;
    }
    // Ends the pass either way, so that a reused engine starts the next one clean.
    const bool copied = engine->Finish(computed);
    if (pass.headDigest) MD5_Final(computed.headMd5.data(), &head);
    // On either failure `computed` already holds digests of whatever was submitted, so callers
    // must go by the status. FinishExamination drops the record in that case.
    if (!read) return {kReadFailed, "the signed content cannot be read in full"};
    if (!copied) return {kReadFailed, "the copy of the file could not be written"};
    computed.signedLength = SignedLength(ranges, fileLength);
    return kNoError;
}

}  // namespace QLSign
