#pragma once

#include <cstdint>

#include "ErrorCodes.h"
#include "ExcludedRange.h"
#include "SignatureBlock.h"

namespace QLSign {

// Adds the block's own excluded range (its gaps included) to `ranges`, keeping them in
// ascending order of start. Fails with kMalformed when the range is empty or would begin
// before the file does, with kOutOfResources when memory runs out.
Status AddBlockRange(ExcludedRanges& ranges, std::int64_t fileLength, const SignatureBlock& block,
                     std::uint64_t blockTotal);

// Refuses (kMalformed) a set of ranges that could not come from a signer: ranges that overlap,
// run out of order or past the end of the file; a certificate table that does not adjoin the
// block; and a block whose range neither ends the file nor is followed by the certificate
// table. The table's directory entry is itself excluded, so a table allowed anywhere would let
// bytes be inserted anywhere (at a section's raw data, say) while the signed content stays the
// same. Authenticode appends its table after the block, or the block was appended after the
// table; both adjoin, and nothing else follows a signer's block.
Status CheckExcludedRanges(const ExcludedRanges& ranges, std::int64_t fileLength);

// Length of the signed content: the file length less every excluded byte.
std::uint64_t SignedLength(const ExcludedRanges& ranges, std::int64_t fileLength);

}  // namespace QLSign
