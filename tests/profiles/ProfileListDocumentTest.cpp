#include <gtest/gtest.h>

#include "CScannerProfile.h"
#include "DocumentCases.h"
#include "FakeProfileSource.h"
#include "ProfileListJson.h"
#include "Utf8.h"
#include "WorkedExample.h"

namespace {

using boost::property_tree::wptree;
using ProfileTests::FakeProfileSource;
using ProfileTests::kDocumentCases;
using ProfileTests::kWorkedExampleDocument;
using ProfileTests::Profile;

// The document the plug-in builds for the profiles that the source gives. The command writes
// it from the catalogue's list; the tree writer, written after the layout rules node by node,
// must give the same text.
std::wstring DocumentFor(std::vector<Quellon::Utilities::ScanProfile> profiles) {
    CScannerProfile catalogue(std::make_shared<FakeProfileSource>(std::move(profiles)));
    const std::wstring fromList = ProfileListDocument(catalogue.LoadProfileList());
    EXPECT_EQ(fromList, ProfileListDocument(catalogue.LoadProfiles()));
    return fromList;
}

template <class Text>
std::wstring Escaped(const Text& text) {
    std::wstring out;
    AppendEscapedJsonText(out, text);
    return out;
}

// The document holds nothing above U+00FF unescaped, so its wide units are its UTF-16 units
// whatever the width of wchar_t; the size check makes sure that none was split or merged.
TEST(ProfileListDocumentTest, SharedCasesGiveTheSameDocumentOnEveryPlatform) {
    using Quellon::Text::Utf16UnitsToWide;
    for (const auto& c : kDocumentCases) {
        std::vector<Quellon::Utilities::ScanProfile> profiles;
        for (const auto& entry : c.profiles) {
            profiles.push_back(Profile(Utf16UnitsToWide(entry.name), entry.type, L"p.qlp",
                                       Utf16UnitsToWide(entry.description)));
        }
        const std::wstring document = DocumentFor(profiles);
        EXPECT_EQ(Quellon::Text::WideToUtf16Units(document), c.document) << c.what;
        EXPECT_EQ(document.size(), c.document.size()) << c.what;
    }
}

// Text of 16-bit and of 32-bit units holding the same UTF-16 code units escapes alike, as the
// wide text does: so the escaping of the other platform's wide text is checked here too.
TEST(ProfileListDocumentTest, BothWidthsOfWideTextEscapeAlike) {
    for (const auto& c : kDocumentCases) {
        for (const auto& entry : c.profiles) {
            for (const std::u16string& units : {entry.name, entry.description}) {
                const std::wstring wide = Escaped(Quellon::Text::Utf16UnitsToWide(units));
                const std::u32string utf32 = Quellon::Text::Utf16UnitsToUtf32(units);
                EXPECT_EQ(Escaped(std::u16string_view(units)), wide) << c.what;
                EXPECT_EQ(Escaped(std::u32string_view(utf32)), wide) << c.what;
            }
        }
    }
}

TEST(ProfileListDocumentTest, WorkedExampleByteForByte) {
    // Source order puts the type-7 profile first; the type order table puts type 11 first.
    const std::wstring document =
        DocumentFor({Profile(L"Documents / pictures", 7, L"docs.qlp"),
                     Profile(L"Update", 1, L"update.qlp", L"hidden"),
                     Profile(L"Whole computer", 11, L"sysscan.qlp", L"All local drives")});
    EXPECT_EQ(document, kWorkedExampleDocument);
}

TEST(ProfileListDocumentTest, NoListedProfileGivesTheEmptyString) {
    EXPECT_EQ(DocumentFor({}), L"{\n    \"profiles\": \"\"\n}\n");
    EXPECT_EQ(
        DocumentFor({Profile(L"Update", 1), Profile(L"Out", 99), Profile(L"Ex", 7, L"", L"", 1)}),
        L"{\n    \"profiles\": \"\"\n}\n");
}

TEST(ProfileListDocumentTest, SingleProfileHasNoComma) {
    EXPECT_EQ(DocumentFor({Profile(L"Quick", 7, L"q.qlp", L"Fast")}),
              L"{\n"
              L"    \"profiles\":\n"
              L"    [\n"
              L"        {\n"
              L"            \"name\": \"Quick\",\n"
              L"            \"description\": \"Fast\",\n"
              L"            \"id\": \"7\",\n"
              L"            \"isDefault\": \"false\"\n"
              L"        }\n"
              L"    ]\n"
              L"}\n");
}

TEST(ProfileListDocumentTest, EscapesEveryCodeUnitAsTheTableSays) {
    struct Case {
        std::wstring text;
        std::wstring written;
    };
    const Case cases[] = {
        {L"\"", L"\\\""},
        {L"\\", L"\\\\"},
        {L"/", L"\\/"},
        {L"\b\f\n\r", L"\\b\\f\\n\\r"},
        {L"\t", L"\\u0009"},
        {std::wstring(1, L'\0'), L"\\u0000"},
        {L"\x01\x1B\x1F", L"\\u0001\\u001B\\u001F"},
        {L" !#.0[]~", L" !#.0[]~"},
        {L"\x7F\x80\u00E9\u00FF", L"\x7F\x80\u00E9\u00FF"},
        {L"\u0100", L"\\u0100"},
        {L"5 \u20AC", L"5 \\u20AC"},
        {L"\uFFFF", L"\\uFFFF"},
        {L"\U0001F600", L"\\uD83D\\uDE00"},
        {L"\U00010000\U0010FFFF", L"\\uD800\\uDC00\\uDBFF\\uDFFF"},
        // A lone surrogate half is a code unit like any other.
        {std::wstring(1, static_cast<wchar_t>(0xDC01)), L"\\uDC01"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Escaped(c.text), c.written) << testing::PrintToString(c.text);
    }
}

// Only 32-bit units can hold a value that no UTF-16 text can: the replacement character stands
// in for it; the largest character that UTF-16 holds is still written as its pair.
TEST(ProfileListDocumentTest, ThirtyTwoBitUnitsBeyondUtf16AreReplaced) {
    const std::u32string beyond = {0x110000, U'a', 0xFFFFFFFF, 0x10FFFF};
    EXPECT_EQ(Escaped(std::u32string_view(beyond)), L"\\uFFFDa\\uFFFD\\uDBFF\\uDFFF");
}

TEST(ProfileListDocumentTest, EscapingAppliesToNamesDescriptionsAndKeys) {
    const std::wstring document = DocumentFor({Profile(L"Tab\there", 11, L"", L"\u20AC \"x\"")});
    EXPECT_NE(document.find(L"\"name\": \"Tab\\u0009here\","), std::wstring::npos) << document;
    EXPECT_NE(document.find(L"\"description\": \"\\u20AC \\\"x\\\"\","), std::wstring::npos)
        << document;

    wptree root;
    root.put(L"a/b\u00FF\u0100", L"v");
    EXPECT_EQ(WriteProfileListJson(root), L"{\n    \"a\\/b\u00FF\\u0100\": \"v\"\n}\n");
}

// Nesting follows the same rules at every level: a container on the line after its key, at the
// key's indentation, and elements one level deeper.
TEST(ProfileListDocumentTest, LayoutRulesHoldAtDeeperLevels) {
    wptree inner;
    inner.push_back({L"", wptree(L"x")});
    inner.push_back({L"", wptree(L"y")});
    wptree object;
    object.push_back({L"list", inner});
    object.push_back({L"s", wptree(L"")});
    wptree root;
    root.push_back({L"o", object});
    EXPECT_EQ(WriteProfileListJson(root),
              L"{\n"
              L"    \"o\":\n"
              L"    {\n"
              L"        \"list\":\n"
              L"        [\n"
              L"            \"x\",\n"
              L"            \"y\"\n"
              L"        ],\n"
              L"        \"s\": \"\"\n"
              L"    }\n"
              L"}\n");
}

// The document is written around the list without building its root; it must be exactly what
// the general writer gives for that root.
TEST(ProfileListDocumentTest, DocumentIsTheWriterOutputForTheRootTree) {
    const std::vector<std::vector<Quellon::Utilities::ScanProfile>> sources = {
        {}, {Profile(L"One", 7)}, {Profile(L"A\t/", 11, L"", L"\u20AC"), Profile(L"B", 0)}};
    for (const auto& profiles : sources) {
        CScannerProfile catalogue(std::make_shared<FakeProfileSource>(profiles));
        const wptree list = catalogue.LoadProfiles();
        wptree root;
        root.add_child(L"profiles", list);
        EXPECT_EQ(ProfileListDocument(list), WriteProfileListJson(root));
    }
}

}  // namespace
