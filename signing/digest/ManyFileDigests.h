#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ByteSource.h"
#include "ContentDigest.h"
#include "DigestRecord.h"
#include "ErrorCodes.h"
#include "ExcludedRange.h"
#include "MultiBufferMd5.h"

namespace QLSign {

// The content digests of many files, worked out together on the calling thread: each file's
// MD5 in a lane of the multi-buffer MD5 (MultiBufferMd5.h), a lane taking the next file as
// soon as its own has ended, and its SHA-256 (OpenSSL's) over each chunk right after the
// chunk is read, while it is in cache. For each file it gives what ComputeContentDigests gives:
// the same codes for the same failures, and for the signer, which asks for them, the head digest
// and a copy of the file written on as each chunk is read, so that what is copied is exactly
// what was digested.
//
// A file whose content is shorter than a few blocks is digested on its own (OpenSSL's MD5 is
// faster for it than a lane), and so is what is left of the last files once too few remain to
// fill the vectors.
class ManyFileDigests {
  public:
    struct Content {
        ByteSource* file = nullptr;
        const ExcludedRanges* ranges = nullptr;  // passed CheckExcludedRanges
        std::int64_t fileLength = 0;
        // As in ContentPass: every byte before `copyEnd` goes to `copy` in file order, the
        // excluded ones included; headMd5 is computed when `headDigest`.
        ByteSink* copy = nullptr;
        std::uint64_t copyEnd = 0;
        bool headDigest = false;
    };
    // Fills in the next file's content, the caller keeping it alive until `Done` has been
    // called for it; false when there is none left.
    using Next = std::function<bool(Content& content)>;
    // The digests of the file that was the `index`-th that `Next` gave (from 0), once they are
    // done: `computed` holds contentMd5, contentSha256, signedLength (and headMd5 when asked
    // for) when `status` is kNoError. Files end in no particular order.
    using Done =
        std::function<void(std::size_t index, const Status& status, const DigestRecord& computed)>;

    // Bytes each lane reads at a time: 16 lanes of it stay in the CPU's second-level cache.
    static constexpr std::size_t kLaneChunk = 64 * 1024;
    // A content of fewer bytes goes to OpenSSL's MD5 alone.
    static constexpr std::uint64_t kFewestLaneBytes = 4 * 64;
    // Once no file is left to start and fewer lanes than this are busy, the rest goes there too.
    static constexpr std::size_t kFewestLanes = 4;

    // `path` must be available and not kScalar. Throws std::bad_alloc.
    explicit ManyFileDigests(Md5Path path);
    ~ManyFileDigests();
    ManyFileDigests(const ManyFileDigests&) = delete;
    ManyFileDigests& operator=(const ManyFileDigests&) = delete;

    // Digests every file that `next` gives; returns once each has been passed to `done`. An
    // exception from either is passed on, the engine left ready for another Run.
    void Run(const Next& next, const Done& done);

  private:
    struct Lane;
    void RunLanes(const Next& next, const Done& done);
    bool Start(std::size_t lane, const Content& content, std::size_t index, const Done& done);
    bool ReadNext(Lane& lane, std::size_t& size, bool& digest);
    void Refill(std::size_t lane, const Done& done);
    void FinishAlone(std::size_t lane, const Done& done);
    void End(std::size_t lane, Md5Stream stream, const Done& done);
    void Fail(std::size_t lane, const Done& done);

    Md5Lanes lanes_;
    std::vector<std::unique_ptr<Lane>> lane_;
    InterleavedDigests alone_;  // for the short files
};

}  // namespace QLSign
