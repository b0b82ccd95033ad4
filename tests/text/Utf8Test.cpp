#include <gtest/gtest.h>

#include "Utf8.h"

namespace {

using Quellon::Text::Utf8ToWide;
using Quellon::Text::WideToUtf8;
using Quellon::Text::WideToUtf8Lenient;

TEST(Utf8Test, RoundTripsEveryPlane) {
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(WideToUtf8(L"a\u00E9\u20AC\U0001F600"), utf8);
    EXPECT_EQ(Utf8ToWide(utf8), L"a\u00E9\u20AC\U0001F600");
    EXPECT_EQ(Utf8ToWide(std::string("x\0y", 3)), std::wstring(L"x\0y", 3));
}

TEST(Utf8Test, RejectsInvalidUtf8NamingTheOffset) {
    struct Case {
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"ab\xFF", "invalid UTF-8 lead byte at offset 2"},
        {"\xC3", "truncated UTF-8 sequence at offset 0"},
        {"\xC3(", "invalid UTF-8 continuation byte at offset 1"},
        {"\xC0\xAF", "overlong UTF-8 sequence at offset 0"},
        {"\xED\xA0\x80", "UTF-8 encoded surrogate at offset 0"},
        {"\xF4\x90\x80\x80", "UTF-8 sequence above U+10FFFF at offset 0"},
    };
    for (const auto& c : cases) {
        try {
            Utf8ToWide(c.bytes);
            ADD_FAILURE() << "accepted " << testing::PrintToString(c.bytes);
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), c.message);
        }
    }
}

TEST(Utf8Test, WideTextWithoutUtf8FormIsRejectedOrReplaced) {
    for (const auto unit : {0xD800u, 0xDFFFu, 0x110000u}) {
        const std::wstring bad(1, static_cast<wchar_t>(unit));
        EXPECT_THROW(WideToUtf8(bad), std::invalid_argument) << unit;
        EXPECT_EQ(WideToUtf8Lenient(L"a" + bad + L"b"),
                  "a\xEF\xBF\xBD"
                  "b")
            << unit;
    }
}

}  // namespace
