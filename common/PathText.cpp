/*
 * Converts between paths and narrow text by way of char8_t, which keeps the ANSI code page out of
 * it on Windows. Failures are rethrown with the offending name.
 */
#include "PathText.h"

#include <stdexcept>

#include "Utf8.h"

// The path's char8_t forms are its own bytes on Linux and UTF-8 on Windows.
std::filesystem::path PathFromText(std::string_view text) {
    try {
        return std::filesystem::path(
            std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
    } catch (const std::exception&) {
        throw std::runtime_error(std::string(text) + ": the name is not valid UTF-8");
    }
}

std::string PathText(const std::filesystem::path& path) {
    try {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    } catch (const std::exception&) {
        // The lenient conversion is needed here: a strict one would throw again on the same name.
        throw std::runtime_error(Quellon::Text::WideToUtf8Lenient(path.wstring()) +
                                 ": the name has no UTF-8 form (a surrogate that is not half of a "
                                 "pair)");
    }
}
