#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace QLSign {

// One row of a block's entry table. `dataLength` is in bytes for both forms: the text form's
// character count has already been halved.
struct SignatureEntry {
    std::uint8_t kind = 0;
    std::uint8_t tag1 = 0;
    std::uint32_t dataOffset = 0;
    std::uint8_t tag2 = 0;
    std::uint32_t dataLength = 0;
    char entryLetter = 0;
};

inline constexpr std::uint8_t kSignatureEntryKind = 3;

// A parsed signature block, fields in file order. The numbers are as the file gives them;
// only the two gaps are checked (at most 32) while parsing.
struct SignatureBlock {
    std::array<char, 16> startMarker{};
    std::uint8_t tag1 = 0;
    std::uint32_t preGap = 0;
    std::uint8_t tag2 = 0;
    std::uint32_t rangeLength = 0;
    std::uint8_t entryCount = 0;
    std::vector<SignatureEntry> entries;  // table order
    std::uint32_t endOffset = 0;
    std::uint8_t tag3 = 0;
    std::uint32_t postGap = 0;
    std::uint8_t tag4 = 0;
    char formLetter = 0;
    std::array<char, 16> endMarker{};
};

}  // namespace QLSign
