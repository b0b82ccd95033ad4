/*
 * Converts between UTF-8, UTF-16 and UTF-32 through four templates; the public functions only
 * choose the character type and the strictness. The size of Char selects the form, so wchar_t
 * follows the platform. Decode and Encode validate, and Encode can substitute U+FFFD instead of
 * throwing. ToUtf16Units and FromUtf16Units let unpaired surrogates through, so that arbitrary
 * UTF-16 units survive a round trip.
 */
#include "Utf8.h"

#include <cstdint>
#include <stdexcept>

#include "Utf16Units.h"

namespace Quellon::Text {
namespace {

// Being noreturn, it lets Decode leave its variables unset on the branch that rejects a lead byte.
[[noreturn]] void Invalid(const char* what, std::size_t position) {
    throw std::invalid_argument(std::string(what) + " at offset " + std::to_string(position));
}

bool IsHighSurrogate(std::uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(std::uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Expects a checked high and low half. For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 is 0xF600,
// plus 0x10000 is U+1F600.
std::uint32_t CombineSurrogates(std::uint32_t high, std::uint32_t low) {
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Appends one character as 16-bit units (a pair above U+FFFF) or as one 32-bit unit.
template <class Char>
void AppendCodePoint(std::basic_string<Char>& out, std::uint32_t cp) {
    if constexpr (sizeof(Char) == 2) {
        if (cp >= 0x10000) {
            // Leaves 20 bits, ten for each half: U+1F600 becomes 0xF600, whose upper bits 0x3D
            // give D83D and whose lower bits 0x200 give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<Char>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<Char>(0xDC00 + (cp & 0x3FF)));
            return;
        }
    }
    out.push_back(static_cast<Char>(cp));
}

template <class Char>
std::basic_string<Char> Decode(std::string_view utf8) {
    std::basic_string<Char> out;
    // Enough for the whole result, since no UTF-8 sequence yields more units than it has bytes.
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<Char>(lead));
            ++i;
            continue;
        }
        std::size_t length;
        std::uint32_t cp;
        std::uint32_t minimum;
        // The lead byte gives the length and the first payload bits; minimum is the smallest value
        // that needs this length. A stray continuation byte or a lead from 0xF8 up matches none of
        // the patterns.
        if ((lead & 0xE0) == 0xC0) {
            length = 2, cp = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, cp = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, cp = lead & 0x07, minimum = 0x10000;
        } else {
            Invalid("invalid UTF-8 lead byte", i);
        }
        // Keeps the reads of utf8[i + k] within the text. As i is less than the size, the
        // subtraction cannot wrap.
        if (utf8.size() - i < length) Invalid("truncated UTF-8 sequence", i);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) Invalid("invalid UTF-8 continuation byte", i + k);
            // Each continuation byte adds six bits: C3 A9 starts with 3, and (3 << 6) | 0x29 is
            // 0xE9.
            cp = (cp << 6) | (next & 0x3F);
        }
        // C0 80 would decode to 0, below the minimum of 0x80, giving a character a second
        // spelling.
        if (cp < minimum) Invalid("overlong UTF-8 sequence", i);
        if (cp >= 0xD800 && cp <= 0xDFFF) Invalid("UTF-8 encoded surrogate", i);
        // Needed because a four-byte sequence has room for values up to 0x1FFFFF.
        if (cp > 0x10FFFF) Invalid("UTF-8 sequence above U+10FFFF", i);
        AppendCodePoint(out, cp);
        i += length;
    }
    return out;
}

// Positions in messages count code units of the text given.
template <class Char>
std::string Encode(std::basic_string_view<Char> text, bool lenient) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto cp = static_cast<std::uint32_t>(text[i]);
        const std::size_t position = i;
        if constexpr (sizeof(Char) == 2) {
            // A matched pair becomes one value above U+FFFF, so the surrogate test below meets
            // only unpaired halves. In 32-bit text, pairs are not joined and each half counts as a
            // fault.
            if (IsHighSurrogate(cp) && i + 1 < text.size() &&
                IsLowSurrogate(static_cast<std::uint32_t>(text[i + 1]))) {
                cp = CombineSurrogates(cp, static_cast<std::uint32_t>(text[i + 1]));
                ++i;
            }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (!lenient) Invalid("unpaired surrogate in wide text", position);
            cp = kReplacementCharacter;
        }
        // Only 32-bit units can get this far; a joined pair reaches U+10FFFF at most.
        if (cp > 0x10FFFF) {
            if (!lenient) Invalid("wide character above U+10FFFF", position);
            cp = kReplacementCharacter;
        }
        // The value picks the shortest form, which Decode insists on. U+20AC takes three bytes:
        // 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C, that is E2 82 AC.
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

template <class Char>
std::u16string ToUtf16Units(std::basic_string_view<Char> text) {
    std::u16string units;
    units.reserve(text.size());
    ForEachUtf16Unit(text, [&](char16_t unit) { units.push_back(unit); });
    return units;
}

template <class Char>
std::basic_string<Char> FromUtf16Units(std::u16string_view units) {
    std::basic_string<Char> out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint32_t unit = units[i];
        if constexpr (sizeof(Char) == 4) {
            if (IsHighSurrogate(unit) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
                // Advancing i consumes the low half, which would otherwise be written a second
                // time.
                unit = CombineSurrogates(unit, units[++i]);
            }
        }
        out.push_back(static_cast<Char>(unit));
    }
    return out;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) {
    return Decode<wchar_t>(utf8);
}

// One bad byte switches the whole text to the byte-by-byte reading, valid parts included: C3 A9 FF
// gives U+00C3 U+00A9 U+00FF, not U+00E9 and a substitute.
std::wstring Utf8ToWideLenient(std::string_view utf8) {
    try {
        return Decode<wchar_t>(utf8);
    } catch (const std::invalid_argument&) {
        std::wstring bytes;
        bytes.reserve(utf8.size());
        // Through unsigned char: a plain char is signed here, and would widen 0xE9 to 0xFFFFFFE9.
        for (const unsigned char byte : utf8) bytes += static_cast<wchar_t>(byte);
        return bytes;
    }
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    return Decode<char16_t>(utf8);
}

std::u32string Utf8ToUtf32(std::string_view utf8) {
    return Decode<char32_t>(utf8);
}

std::string WideToUtf8(std::wstring_view wide) {
    return Encode(wide, false);
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    return Encode(utf16, false);
}

std::string Utf32ToUtf8(std::u32string_view utf32) {
    return Encode(utf32, false);
}

std::string WideToUtf8Lenient(std::wstring_view wide) {
    return Encode(wide, true);
}

std::string Utf16ToUtf8Lenient(std::u16string_view utf16) {
    return Encode(utf16, true);
}

std::string Utf32ToUtf8Lenient(std::u32string_view utf32) {
    return Encode(utf32, true);
}

std::u16string WideToUtf16Units(std::wstring_view wide) {
    return ToUtf16Units(wide);
}

std::u16string Utf32ToUtf16Units(std::u32string_view utf32) {
    return ToUtf16Units(utf32);
}

std::wstring Utf16UnitsToWide(std::u16string_view units) {
    return FromUtf16Units<wchar_t>(units);
}

std::u32string Utf16UnitsToUtf32(std::u16string_view units) {
    return FromUtf16Units<char32_t>(units);
}

}  // namespace Quellon::Text
