#pragma once

#include <cstddef>
#include <cstdint>

namespace QLSign {

// The text form reads any character that is not a hexadecimal digit as 0 instead of failing;
// a stricter reader would disagree with other readers about which blocks are well formed.
inline constexpr std::uint8_t HexDigitValue(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// Reads `digits` characters (at most 8), most significant first.
inline constexpr std::uint32_t ParseHex(const std::uint8_t* text, std::size_t digits) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) value = (value << 4) | HexDigitValue(text[i]);
    return value;
}

}  // namespace QLSign
