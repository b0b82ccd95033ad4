#pragma once

#include <string>
#include <string_view>

namespace Quellon::Text {

// `utf8` as a JSON string literal, quotes included: the quote, the backslash and control
// characters are escaped, everything else (UTF-8 included) is copied as it is.
std::string JsonQuote(std::string_view utf8);

}  // namespace Quellon::Text
