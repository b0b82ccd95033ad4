#include "Utf8.h"

#include <cstdint>
#include <stdexcept>

namespace Quellon::Text {
namespace {

[[noreturn]] void Invalid(const char* what, std::size_t position) {
    throw std::invalid_argument(std::string(what) + " at offset " + std::to_string(position));
}

void AppendCodePoint(std::wstring& out, char32_t cp) {
    if constexpr (sizeof(wchar_t) == 2) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
            return;
        }
    }
    out.push_back(static_cast<wchar_t>(cp));
}

std::string Encode(std::wstring_view wide, bool lenient) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        auto cp = static_cast<std::uint32_t>(wide[i]);
        if (sizeof(wchar_t) == 2 && cp >= 0xD800 && cp <= 0xDBFF && i + 1 < wide.size()) {
            const auto low = static_cast<std::uint32_t>(wide[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            if (!lenient) Invalid("unpaired surrogate in wide text", i);
            cp = 0xFFFD;
        }
        if (cp > 0x10FFFF) {
            if (!lenient) Invalid("wide character above U+10FFFF", i);
            cp = 0xFFFD;
        }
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

}  // namespace

std::wstring Utf8ToWide(std::string_view utf8) {
    std::wstring out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out.push_back(static_cast<wchar_t>(lead));
            ++i;
            continue;
        }
        std::size_t length;
        char32_t cp;
        char32_t minimum;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, cp = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, cp = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, cp = lead & 0x07, minimum = 0x10000;
        } else {
            Invalid("invalid UTF-8 lead byte", i);
        }
        if (utf8.size() - i < length) Invalid("truncated UTF-8 sequence", i);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) Invalid("invalid UTF-8 continuation byte", i + k);
            cp = (cp << 6) | (next & 0x3F);
        }
        if (cp < minimum) Invalid("overlong UTF-8 sequence", i);
        if (cp >= 0xD800 && cp <= 0xDFFF) Invalid("UTF-8 encoded surrogate", i);
        if (cp > 0x10FFFF) Invalid("UTF-8 sequence above U+10FFFF", i);
        AppendCodePoint(out, cp);
        i += length;
    }
    return out;
}

std::string WideToUtf8(std::wstring_view wide) {
    return Encode(wide, false);
}

std::string WideToUtf8Lenient(std::wstring_view wide) {
    return Encode(wide, true);
}

}  // namespace Quellon::Text
