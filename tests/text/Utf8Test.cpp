#include <gtest/gtest.h>

#include <cstdint>

#include "Utf8.h"

namespace {

using namespace Quellon::Text;

// Each text in UTF-8, UTF-16 and UTF-32; every conversion between them, both ways.
TEST(Utf8Test, ConvertsBetweenUtf8AndBothWideForms) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
        std::u32string utf32;
    };
    const Case cases[] = {
        {"", u"", U""},
        {std::string("x\0y", 3), std::u16string(u"x\0y", 3), std::u32string(U"x\0y", 3)},
        {"a\xC3\xA9\xE2\x82\xAC", u"a\u00E9\u20AC", U"a\u00E9\u20AC"},
        {"\xEF\xBF\xBF", u"\uFFFF", U"\uFFFF"},
        {"\xF0\x9F\x98\x80", u"\xD83D\xDE00", U"\U0001F600"},
        {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", u"\xD800\xDC00\xDBFF\xDFFF", U"\U00010000\U0010FFFF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << testing::PrintToString(c.utf8);
        EXPECT_EQ(Utf8ToUtf32(c.utf8), c.utf32) << testing::PrintToString(c.utf8);
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
        EXPECT_EQ(Utf32ToUtf8(c.utf32), c.utf8);
        EXPECT_EQ(Utf32ToUtf16Units(c.utf32), c.utf16);
        EXPECT_EQ(Utf16UnitsToUtf32(c.utf16), c.utf32);
        // Wide text is whichever of the two wchar_t holds.
        const std::wstring wide = Utf8ToWide(c.utf8);
        EXPECT_EQ(WideToUtf16Units(wide), c.utf16);
        EXPECT_EQ(Utf16UnitsToWide(c.utf16), wide);
        EXPECT_EQ(WideToUtf8(wide), c.utf8);
    }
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
        for (const auto& convert : {+[](std::string_view s) { Utf8ToUtf16(s); },
                                    +[](std::string_view s) { Utf8ToUtf32(s); },
                                    +[](std::string_view s) { Utf8ToWide(s); }}) {
            try {
                convert(c.bytes);
                ADD_FAILURE() << "accepted " << testing::PrintToString(c.bytes);
            } catch (const std::invalid_argument& error) {
                EXPECT_EQ(error.what(), c.message);
            }
        }
    }
}

// What has no UTF-8 form is refused, naming the unit's position, or replaced by U+FFFD. In
// UTF-16 a surrogate is fine only as half of a pair in the right order; in UTF-32 never, and
// nothing above U+10FFFF.
TEST(Utf8Test, TextWithoutUtf8FormIsRejectedOrReplaced) {
    const std::string replacement = "\xEF\xBF\xBD";
    struct Utf16Case {
        std::u16string units;
        std::string message;
        std::string lenient;
    };
    const Utf16Case utf16Cases[] = {
        {u"a\xD800", "unpaired surrogate in wide text at offset 1", "a" + replacement},
        {u"\xDFFF"
         u"b",
         "unpaired surrogate in wide text at offset 0", replacement + "b"},
        {u"\xDE00\xD83D", "unpaired surrogate in wide text at offset 0", replacement + replacement},
        {u"\xD83D\xD83D\xDE00", "unpaired surrogate in wide text at offset 0",
         replacement + "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : utf16Cases) {
        try {
            Utf16ToUtf8(c.units);
            ADD_FAILURE() << "accepted " << c.message;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        EXPECT_EQ(Utf16ToUtf8Lenient(c.units), c.lenient) << c.message;
        // The same units as wide text, on either width of wchar_t.
        EXPECT_THROW(WideToUtf8(Utf16UnitsToWide(c.units)), std::invalid_argument);
        EXPECT_EQ(WideToUtf8Lenient(Utf16UnitsToWide(c.units)), c.lenient) << c.message;
    }

    struct Utf32Case {
        std::u32string units;
        std::string message;
        std::string lenient;
    };
    const Utf32Case utf32Cases[] = {
        {{U'a', 0xD800}, "unpaired surrogate in wide text at offset 1", "a" + replacement},
        {{0xD83D, 0xDE00},
         "unpaired surrogate in wide text at offset 0",
         replacement + replacement},
        {{0x110000, U'b'}, "wide character above U+10FFFF at offset 0", replacement + "b"},
        {{0xFFFFFFFF}, "wide character above U+10FFFF at offset 0", replacement},
    };
    for (const auto& c : utf32Cases) {
        try {
            Utf32ToUtf8(c.units);
            ADD_FAILURE() << "accepted " << c.message;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        EXPECT_EQ(Utf32ToUtf8Lenient(c.units), c.lenient) << c.message;
    }
}

// Surrogates stand for themselves between the two forms of code units; only a value that UTF-16
// cannot hold changes, to U+FFFD.
TEST(Utf8Test, Utf16UnitsKeepSurrogatesThatAreNotPairs) {
    const std::u16string units =
        u"\xDE00\xD83D"
        u"a\xD800";
    const std::u32string utf32 = {0xDE00, 0xD83D, U'a', 0xD800};
    EXPECT_EQ(Utf16UnitsToUtf32(units), utf32);
    EXPECT_EQ(Utf32ToUtf16Units(utf32), units);
    EXPECT_EQ(WideToUtf16Units(Utf16UnitsToWide(units)), units);
    EXPECT_EQ(Utf32ToUtf16Units(std::u32string{0x110000, 0x10FFFF}), u"\uFFFD\xDBFF\xDFFF");
}

// Names in messages: UTF-8 is decoded; a name that is not UTF-8 (a Latin-1 folder name, a
// UTF-8 name cut mid-character) keeps every byte as the character of its value, never a
// sign-extended one.
TEST(Utf8Test, LenientWideTextKeepsEveryByteOfANameThatIsNotUtf8) {
    struct Case {
        std::string bytes;
        std::wstring wide;
    };
    const Case cases[] = {
        {"", L""},
        {"B\xC3\xBCro/lib.so", L"B\u00FCro/lib.so"},
        {"B\xFCro/lib.so", L"B\u00FCro/lib.so"},
        {"\xFF\xFE\x80", {wchar_t(0xFF), wchar_t(0xFE), wchar_t(0x80)}},
        // Valid UTF-8 before an invalid byte: the whole text is taken byte by byte.
        {"\xC3\xA9\xE9", {wchar_t(0xC3), wchar_t(0xA9), wchar_t(0xE9)}},
        {"\xE2\x82", {wchar_t(0xE2), wchar_t(0x82)}},
        {"\xED\xA0\x80", {wchar_t(0xED), wchar_t(0xA0), wchar_t(0x80)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        const std::wstring wide = Utf8ToWideLenient(c.bytes);
        EXPECT_EQ(wide, c.wide);
        for (const wchar_t character : wide)
            EXPECT_LE(static_cast<std::uint32_t>(character), 0x10FFFFu);
    }
}

}  // namespace
