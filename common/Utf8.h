#pragma once

#include <string>
#include <string_view>

// Conversions between UTF-8 and the two forms that wide text takes: UTF-16 where wchar_t has
// 16 bits (characters above U+FFFF as surrogate pairs), UTF-32 where it has 32. The wide
// functions use the form that wchar_t holds; the UTF-16 and UTF-32 ones exist on every
// platform, so that each form is built and tested everywhere.
namespace Quellon::Text {

// Converts UTF-8 to wide text. Throws std::invalid_argument naming the byte offset of the first
// invalid sequence (overlong forms, surrogates and values above U+10FFFF are invalid).
std::wstring Utf8ToWide(std::string_view utf8);
std::u16string Utf8ToUtf16(std::string_view utf8);
std::u32string Utf8ToUtf32(std::string_view utf8);

// As Utf8ToWide, but text that is not UTF-8 is taken byte by byte, each byte the character of
// its value (U+0000 to U+00FF, as Latin-1 reads it), instead of throwing: a name in messages
// then shows every one of its bytes. Never throws std::invalid_argument.
std::wstring Utf8ToWideLenient(std::string_view utf8);

// Converts wide text to UTF-8. What has no UTF-8 form (a surrogate that is not half of a
// UTF-16 pair, a value above U+10FFFF) throws std::invalid_argument naming its position.
std::string WideToUtf8(std::wstring_view wide);
std::string Utf16ToUtf8(std::u16string_view utf16);
std::string Utf32ToUtf8(std::u32string_view utf32);

// As WideToUtf8, but writes U+FFFD for what has no UTF-8 form instead of throwing; for
// diagnostics and log text.
std::string WideToUtf8Lenient(std::wstring_view wide);
std::string Utf16ToUtf8Lenient(std::u16string_view utf16);
std::string Utf32ToUtf8Lenient(std::u32string_view utf32);

// The UTF-16 code units of wide text: a UTF-16 text unchanged, a UTF-32 one with each
// character above U+FFFF split into its surrogate pair. Surrogates stand for themselves; a
// value above U+10FFFF, which UTF-16 cannot hold, becomes U+FFFD.
std::u16string WideToUtf16Units(std::wstring_view wide);
std::u16string Utf32ToUtf16Units(std::u32string_view utf32);

// The inverse: wide text holding these UTF-16 code units. For UTF-32, a surrogate pair becomes
// its character and a surrogate that is not half of a pair stays as it is.
std::wstring Utf16UnitsToWide(std::u16string_view units);
std::u32string Utf16UnitsToUtf32(std::u16string_view units);

}  // namespace Quellon::Text
