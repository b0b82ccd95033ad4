#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ByteSource.h"
#include "DigestRecord.h"
#include "ErrorCodes.h"
#include "ExcludedRange.h"

namespace QLSign {

// The digests of a signed content, fed piece by piece in file order: MD5, and SHA-256 as the
// format defines it. That SHA-256 writes only the low 32 bits of the bit length into the final
// block (the high word is 0), so it equals standard SHA-256 for contents below 512 MiB and differs
// above.
class ContentDigests {
  public:
    ContentDigests();
    ~ContentDigests();
    ContentDigests(const ContentDigests&) = delete;
    ContentDigests& operator=(const ContentDigests&) = delete;

    void Update(const std::uint8_t* data, std::size_t size);
    // True when Update runs both digests in one instruction stream (StitchedDigests.h), in
    // about the time of MD5 alone: SHA-256 then gains nothing from a thread of its own.
    static bool BothAtOnce();
    // The two halves of Update, for callers that run them on different threads.
    void UpdateMd5(const std::uint8_t* data, std::size_t size);
    void UpdateSha256(const std::uint8_t* data, std::size_t size);

    // Fills contentMd5 and contentSha256 and starts the digests afresh, so that one
    // object serves file after file.
    void Finish(DigestRecord& record);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Where the signer's copy of the file goes while its content is digested.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    // False when the bytes could not be written; the copy is then worthless.
    virtual bool Write(const std::uint8_t* data, std::size_t size) = 0;
};

// Chunks of a file are read in file order into the buffers a DigestEngine hands out, then
// submitted to it; it digests them and copies them on. Chunks are at most kDigestChunkSize.
inline constexpr std::size_t kDigestChunkSize = 256 * 1024;

class DigestEngine {
  public:
    virtual ~DigestEngine() = default;
    // Starts a pass that submits `bytes` bytes in all, copied on to `copy` when it is not null.
    // An engine serves one pass after another; throws only std::bad_alloc.
    virtual void Begin(ByteSink* copy, std::uint64_t bytes) = 0;
    // The buffer to read the next chunk into; it may wait until an earlier chunk is done with.
    virtual std::uint8_t* NextBuffer() = 0;
    // The chunk in the last buffer handed out, `size` bytes, digested when `digest` (else
    // excluded bytes read only to be copied), its first `copyBytes` copied to the sink.
    virtual void Submit(std::size_t size, bool digest, std::size_t copyBytes) = 0;
    // Waits for every chunk of the pass and fills contentMd5 and contentSha256; false when a copy
    // to the sink failed. The engine is then ready for the next pass.
    virtual bool Finish(DigestRecord& record) = 0;
};

// Both digests on the calling thread, over each chunk while it is in cache (in one instruction
// stream where the CPU can); the product's verifier, which starts no thread, runs this one.
class InterleavedDigests final : public DigestEngine {
  public:
    void Begin(ByteSink* copy, std::uint64_t bytes) override;
    std::uint8_t* NextBuffer() override { return buffer_.get(); }
    void Submit(std::size_t size, bool digest, std::size_t copyBytes) override;
    bool Finish(DigestRecord& record) override;

  private:
    std::unique_ptr<std::uint8_t[]> buffer_;  // one chunk, allocated by the first pass
    ContentDigests digests_;
    ByteSink* copy_ = nullptr;
    bool copyOk_ = true;
};

struct ContentPass {
    // Null: an InterleavedDigests made for this pass.
    DigestEngine* engine = nullptr;
    // With a sink, every byte of the file before `copyEnd` goes to it in order, the excluded
    // ones included; that is how the signer copies its input while reading it once.
    ByteSink* copy = nullptr;
    std::uint64_t copyEnd = 0;
    // The MD5 of the signed bytes in the file's first 4096 (headMd5): the signer writes it into
    // the block and inspect shows it, but verification never compares it.
    bool headDigest = false;
};

// One stretch of the file that a content pass reads: digested, or excluded and read only for
// the copy.
struct ContentPiece {
    std::uint64_t from;
    std::uint64_t to;
    bool digest;
};

// The stretches of a file of `length` bytes in file order, the excluded ones only up to
// `copyEnd` (0: none); at most two per excluded range and one more.
std::vector<ContentPiece> PlanContentPieces(const ExcludedRanges& ranges, std::uint64_t length,
                                            std::uint64_t copyEnd);

// Reads the file's signed content (every byte outside `ranges`, which must have passed
// CheckExcludedRanges) in fixed-size chunks, so memory stays small whatever the file's size,
// and fills `computed` with its digests and signedLength (headMd5 only when `pass` asks). Fails
// with kOutOfResources, kMissingInput (the rewind failed) or kReadFailed.
Status ComputeContentDigests(ByteSource& file, const ExcludedRanges& ranges,
                             std::int64_t fileLength, DigestRecord& computed,
                             const ContentPass& pass = {});

}  // namespace QLSign
