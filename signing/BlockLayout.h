#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace QLSign {

enum class BlockForm { Binary, Text };

// One entry of a block as it is written. `dataLength` is as the form writes it: bytes in the
// binary form, hexadecimal characters in the text form.
struct EntryLayout {
    std::uint8_t kind = 3;
    std::uint8_t tag1 = 3;
    std::uint32_t dataOffset = 0;
    std::uint8_t tag2 = 3;
    std::uint32_t dataLength = 0;
    char entryLetter = 'P';
};

// Everything that goes into a signature block, field by field. StandardLayout fills it the
// way a signer does; the fields are written as given, so a caller can also describe blocks
// that no signer would write.
struct BlockLayout {
    BlockForm form = BlockForm::Binary;
    bool lowerCaseHex = false;  // text form only
    std::uint8_t tag1 = 3;
    std::uint32_t preGap = 0;  // also the number of zero bytes written before the block
    std::uint8_t tag2 = 3;
    std::uint32_t rangeLength = 0;
    std::uint8_t entryCount = 0;
    std::vector<EntryLayout> entries;
    std::vector<std::uint8_t> data;   // after the table: as is (binary) or as hex pairs (text)
    std::size_t fillerAfterData = 0;  // zero bytes between the data and the reserved area
    std::uint32_t endOffset = 0;
    std::uint8_t tag3 = 3;
    std::uint32_t postGap = 0;  // also the number of zero bytes written after the end marker
    std::uint8_t tag4 = 3;
    char formLetter = 'B';
};

// The block a signer writes: one signature entry whose data follows the table directly, and
// offsets and lengths that agree with each other.
BlockLayout StandardLayout(BlockForm form, std::uint32_t preGap, std::uint32_t postGap,
                           std::span<const std::uint8_t, 256> signature);

// The bytes to append to a file: the pre-gap, the block, the post-gap.
std::vector<std::uint8_t> EncodeBlock(const BlockLayout& layout);

}  // namespace QLSign
