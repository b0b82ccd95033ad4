/*
 * Places the block among the ranges a signature leaves out, checks the whole set and measures what
 * remains. AddBlockRange comes before CheckExcludedRanges, which refuses any certificate table
 * when there is no block to adjoin. SignedLength relies on that check, because overlapping ranges
 * would be subtracted twice.
 */
#include "ExcludedRanges.h"

#include <algorithm>
#include <new>

namespace QLSign {

Status AddBlockRange(ExcludedRanges& ranges, std::int64_t fileLength, const SignatureBlock& block,
                     std::uint64_t blockTotal) {
    // Counted back from the end of the file and signed, so that an oversized gap shows as a
    // negative start. A file of 10000 bytes with a blockTotal of 600 and a preGap of 8 gives 9392;
    // a rangeLength of 608 then ends at 9999, the last byte.
    const std::int64_t start = fileLength - static_cast<std::int64_t>(blockTotal) - block.preGap;
    if (start < 0) return {kMalformed, "preGap puts the block's range before the file start"};
    if (block.rangeLength == 0) return {kMalformed, "rangeLength is 0"};
    const ExcludedRange range{static_cast<std::uint64_t>(start),
                              static_cast<std::uint64_t>(start) + block.rangeLength - 1,
                              ExcludedRange::Kind::Block};
    // Needs ranges already sorted by start; a range with an equal start stays ahead of the block.
    const auto at = std::upper_bound(
        ranges.begin(), ranges.end(), range,
        [](const ExcludedRange& a, const ExcludedRange& b) { return a.start < b.start; });
    try {
        ranges.insert(at, range);
    } catch (const std::bad_alloc&) {
        return {kOutOfResources, "out of memory for the excluded ranges"};
    }
    return kNoError;
}

Status CheckExcludedRanges(const ExcludedRanges& ranges, std::int64_t fileLength) {
    const auto length = static_cast<std::uint64_t>(fileLength);
    const ExcludedRange* block = nullptr;
    std::uint64_t previousEnd = 0;  // exclusive
    for (const ExcludedRange& range : ranges) {
        // Exclusive ends let an empty range pass: one at 500 has an end of 499, which becomes 500
        // here. Ranges that merely touch are not an overlap.
        const std::uint64_t end = range.end + 1;
        if (end > length) return {kMalformed, "an excluded range runs past the end of the file"};
        if (range.start < previousEnd) return {kMalformed, "excluded ranges overlap"};
        previousEnd = end;
        if (range.kind == ExcludedRange::Kind::Block) block = &range;
    }
    bool tableFollowsBlock = false;
    for (const ExcludedRange& range : ranges) {
        if (range.kind != ExcludedRange::Kind::CertificateTable) continue;
        const bool after = block != nullptr && range.start == block->end + 1;
        const bool before = block != nullptr && range.end + 1 == block->start;
        if (!after && !before)
            return {kMalformed, "the certificate table does not adjoin the block"};
        // An empty table does not count, or it would excuse any bytes lying behind the block.
        tableFollowsBlock = tableFollowsBlock || (after && range.Length() != 0);
    }
    if (block != nullptr && block->end + 1 != length && !tableFollowsBlock) {
        return {kMalformed,
                "the block's range neither ends the file nor is followed by the "
                "certificate table"};
    }
    return kNoError;
}

std::uint64_t SignedLength(const ExcludedRanges& ranges, std::int64_t fileLength) {
    std::uint64_t excluded = 0;
    for (const ExcludedRange& range : ranges) excluded += range.Length();
    return static_cast<std::uint64_t>(fileLength) - excluded;
}

}  // namespace QLSign
