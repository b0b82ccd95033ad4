#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ByteSource.h"
#include "DigestRecord.h"
#include "ErrorCodes.h"
#include "ExcludedRange.h"

namespace QLSign {

// The digests of a signed content, fed piece by piece in file order: MD5, the MD5 of the part
// that lies in the first 4096 bytes of the file, and SHA-256 as the format defines it. That
// SHA-256 writes only the low 32 bits of the bit length into the final block (the high word
// is 0), so it equals standard SHA-256 for contents below 512 MiB and differs above.
class ContentDigests {
  public:
    ContentDigests();
    ~ContentDigests();
    ContentDigests(const ContentDigests&) = delete;
    ContentDigests& operator=(const ContentDigests&) = delete;

    // `filePosition` is where `data` came from in the file, for the head digest.
    void Update(std::uint64_t filePosition, const std::uint8_t* data, std::size_t size);

    // Fills headMd5, contentMd5 and contentSha256; the object is spent afterwards.
    void Finish(DigestRecord& record);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Reads the file's signed content (every byte outside `ranges`, which must have passed
// CheckExcludedRanges) in fixed-size chunks, so memory stays small whatever the file's size,
// and fills `computed` with its digests and signedLength. Fails with kOutOfResources,
// kMissingInput (the rewind failed) or kReadFailed.
ErrorCode ComputeContentDigests(ByteSource& file, const ExcludedRanges& ranges,
                                std::int64_t fileLength, DigestRecord& computed);

}  // namespace QLSign
