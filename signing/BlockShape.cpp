#include "BlockShape.h"

#include "BlockFormat.h"

namespace QLSign {

Status CheckBlockShape(const SignatureBlock& block) {
    const std::uint64_t expectedRange =
        std::uint64_t{block.preGap} + block.endOffset + Format::kMarkerSize + block.postGap;
    if (block.rangeLength != expectedRange) {
        return {kMalformed, "rangeLength is not preGap + endOffset + 16 + postGap"};
    }
    // Each further entry would be 20 bytes (39 characters) that nothing reads but dataOffset,
    // and its data room of any size.
    if (block.entries.size() != 1) {
        return {kMalformed, "the entry table holds more than the signature entry"};
    }

    const bool text = block.formLetter == Format::kText.letter;
    const Format::FormSizes& sizes = text ? Format::kText : Format::kBinary;
    // Offsets from the block start, in bytes of the file.
    const std::uint64_t tableEnd = sizes.header + sizes.entry;
    const std::uint64_t tail = sizes.reserved + sizes.trailer;
    if (block.endOffset < tableEnd + tail) {
        return {kMalformed, "the block's entry table runs into its reserved area or trailer"};
    }
    const std::uint64_t dataEnd = block.endOffset - tail;
    const SignatureEntry& entry = block.entries.front();
    // The text form writes two characters per byte; an odd character count was dropped.
    const std::uint64_t length = text ? 2 * std::uint64_t{entry.dataLength} : entry.dataLength;
    if (entry.dataOffset < tableEnd || entry.dataOffset > dataEnd ||
        length > dataEnd - entry.dataOffset) {
        return {kMalformed, "the signature data lies outside the block's data area"};
    }
    if (entry.dataOffset != tableEnd || length != dataEnd - tableEnd) {
        return {kMalformed, "the block holds bytes that are none of its parts"};
    }
    return kNoError;
}

}  // namespace QLSign
