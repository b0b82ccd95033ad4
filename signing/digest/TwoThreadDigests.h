#pragma once

#include <memory>

#include "ContentDigest.h"

namespace QLSign {

// MD5 on the calling thread and SHA-256 on a thread of its own, over the same chunks, and the
// copy, when there is one, on a third: a pass then takes about as long as MD5 alone, the
// slowest of them. Where the CPU runs both digests in one instruction stream in about that time
// (ContentDigests::BothAtOnce), SHA-256 stays on the calling thread: a pass without a copy then
// starts no thread, and one with a copy only the copy's. For the signing tool only: the verifier
// that the product links starts no thread.
//
// One engine serves file after file: its threads and its chunk buffers (8 of them in flight,
// 2 MiB) are made once, when the first pass needs them, and wait between passes. A pass of one
// chunk or less runs on the calling thread alone, since handing it over would cost more than
// it saves; so does every pass when no thread can be started.
class TwoThreadDigests final : public DigestEngine {
  public:
    // `sha256Thread`: give SHA-256 its thread even where the CPU runs both digests at once (the
    // tests run both arrangements on any CPU).
    explicit TwoThreadDigests(bool sha256Thread = !ContentDigests::BothAtOnce());
    ~TwoThreadDigests() override;
    TwoThreadDigests(const TwoThreadDigests&) = delete;
    TwoThreadDigests& operator=(const TwoThreadDigests&) = delete;

    void Begin(ByteSink* copy, std::uint64_t bytes) override;
    std::uint8_t* NextBuffer() override;
    void Submit(std::size_t size, bool digest, std::size_t copyBytes) override;
    bool Finish(DigestRecord& record) override;

  private:
    class Stages;
    std::unique_ptr<Stages> stages_;  // made by the first pass of more than one chunk
    InterleavedDigests inline_;
    bool sha256Thread_;
    bool single_ = true;  // the pass under way runs on the calling thread alone
};

}  // namespace QLSign
