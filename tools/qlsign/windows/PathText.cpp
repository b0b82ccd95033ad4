#include "PathText.h"

#include <windows.h>

#include <stdexcept>

#include "Utf8.h"

// Not path::string(), which writes UTF-8 under this toolchain while a path made of text reads
// the text in the ANSI code page: a name with any letter outside ASCII would not open again.
std::string PathText(const std::filesystem::path& path) {
    const std::wstring& wide = path.native();
    if (wide.empty()) return {};
    const auto fail = [&] {
        throw std::runtime_error(Quellon::Text::WideToUtf8Lenient(wide) +
                                 ": the name cannot be written in this system's ANSI code page " +
                                 std::to_string(::GetACP()));
    };
    BOOL lost = FALSE;
    const int length =
        ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                              static_cast<int>(wide.size()), nullptr, 0, nullptr, &lost);
    if (length <= 0 || lost) fail();
    std::string text(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                          text.data(), length, nullptr, &lost);
    if (lost) fail();
    return text;
}
