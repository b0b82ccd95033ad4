#pragma once

#include <string>
#include <vector>

namespace Quellon::Utilities::CommandLine {

// Splits a command-line text into arguments the way Windows programs parse theirs: blanks and
// tabs separate arguments outside double quotes; 2n backslashes before a double quote give n
// backslashes and the quote opens or closes a quoted part; 2n+1 give n backslashes and a
// literal quote; "" inside a quoted part is a literal quote; other backslashes are literal.
std::vector<std::wstring> Split(const std::wstring& text);

// The program path without the double quotes that wrap it.
std::wstring Unquote(const std::wstring& program);

}  // namespace Quellon::Utilities::CommandLine
