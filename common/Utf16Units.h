#pragma once

#include <cstdint>
#include <string_view>

namespace Quellon::Text {

inline constexpr char16_t kReplacementCharacter = 0xFFFD;

// Calls `unit(char16_t)` for each UTF-16 code unit of `text`, whose units are UTF-16 when
// `Char` has 16 bits and UTF-32 when it has 32: 16-bit units pass unchanged; a 32-bit unit above
// U+FFFF gives its surrogate pair, one above U+10FFFF gives U+FFFD, and a surrogate stands for
// itself. So text of either width, holding the same UTF-16 code units, gives the same calls.
template <class Char, class UnitFunction>
void ForEachUtf16Unit(std::basic_string_view<Char> text, UnitFunction&& unit) {
    static_assert(sizeof(Char) == 2 || sizeof(Char) == 4, "UTF-16 or UTF-32 code units");
    for (const Char c : text) {
        const auto value = static_cast<std::uint32_t>(c);
        if constexpr (sizeof(Char) == 4) {
            if (value > 0x10FFFF) {
                unit(kReplacementCharacter);
                continue;
            }
            if (value > 0xFFFF) {
                const std::uint32_t offset = value - 0x10000;
                unit(static_cast<char16_t>(0xD800 + (offset >> 10)));
                unit(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
                continue;
            }
        }
        unit(static_cast<char16_t>(value));
    }
}

}  // namespace Quellon::Text
