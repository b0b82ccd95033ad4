#include "BlockShape.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "BlockFormat.h"

namespace QLSign {

Status CheckBlockShape(const SignatureBlock& block) {
    const std::uint64_t expectedRange =
        std::uint64_t{block.preGap} + block.endOffset + Format::kMarkerSize + block.postGap;
    if (block.rangeLength != expectedRange) {
        return {kMalformed, "rangeLength is not preGap + endOffset + 16 + postGap"};
    }

    const bool text = block.formLetter == Format::kText.letter;
    const Format::FormSizes& sizes = text ? Format::kText : Format::kBinary;
    // Offsets from the block start, in bytes of the file.
    const std::uint64_t tableEnd = sizes.header + std::uint64_t{block.entryCount} * sizes.entry;
    if (block.endOffset < sizes.trailer + sizes.reserved ||
        tableEnd > block.endOffset - sizes.trailer - sizes.reserved) {
        return {kMalformed, "the block's entry table runs into its reserved area or trailer"};
    }
    const std::uint64_t dataEnd = block.endOffset - sizes.trailer - sizes.reserved;

    const auto signatureEntry =
        std::find_if(block.entries.begin(), block.entries.end(),
                     [](const SignatureEntry& e) { return e.kind == kSignatureEntryKind; });
    std::vector<std::pair<std::uint64_t, std::uint64_t>> data;  // [start, end)
    data.reserve(block.entries.size());
    for (auto entry = block.entries.begin(); entry != block.entries.end(); ++entry) {
        // Data of any other entry would be room of any size that nothing checks.
        if (entry != signatureEntry && entry->dataLength != 0) {
            return {kMalformed, "an entry other than the signature entry holds data"};
        }
    }
    for (const SignatureEntry& entry : block.entries) {
        // The text form writes two characters per byte; an odd character count was dropped.
        const std::uint64_t length = text ? 2 * std::uint64_t{entry.dataLength} : entry.dataLength;
        const std::uint64_t start = entry.dataOffset;
        if (start < tableEnd || start > dataEnd || length > dataEnd - start) {
            return {kMalformed, "an entry's data lies outside the block's data area"};
        }
        if (length != 0) data.emplace_back(start, start + length);
    }
    std::sort(data.begin(), data.end());
    std::uint64_t covered = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i > 0 && data[i].first < data[i - 1].second) {
            return {kMalformed, "two entries' data overlap"};
        }
        covered += data[i].second - data[i].first;
    }
    if (covered != dataEnd - tableEnd) {
        return {kMalformed, "the block holds bytes that are none of its parts"};
    }
    return kNoError;
}

}  // namespace QLSign
