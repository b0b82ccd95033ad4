#pragma once

#include <string>
#include <string_view>

namespace Quellon::Text {

// Converts UTF-8 to the platform's wide text (UTF-32 with a 32-bit wchar_t, UTF-16 with a
// 16-bit one). Throws std::invalid_argument naming the byte offset of the first invalid
// sequence (overlong forms, surrogates and values above U+10FFFF are invalid).
std::wstring Utf8ToWide(std::string_view utf8);

// Converts wide text to UTF-8. A lone surrogate or a value above U+10FFFF throws
// std::invalid_argument naming its position.
std::string WideToUtf8(std::wstring_view wide);

// As WideToUtf8, but writes U+FFFD for what has no UTF-8 form instead of throwing; for
// diagnostics and log text.
std::string WideToUtf8Lenient(std::wstring_view wide);

}  // namespace Quellon::Text
