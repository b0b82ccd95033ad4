/*
 * Pairs small sets of profiles with the full JSON text each must produce, down to indentation,
 * escapes and the final newline. The cases cover an empty list, characters on both sides of
 * U+00FF, surrogates in and out of pairs, control characters and list order.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ProfileTests {

// Profiles, given as the UTF-16 code units of their texts, and the exact profile-list document
// for them, unit by unit. The same table runs wherever the suite runs, whatever the width of
// wchar_t there, so every platform is held to the same document.
struct DocumentCase {
    struct Entry {
        // A text containing U+0000 needs the constructor that takes a length, as in the control
        // character case, because a bare literal would end at the zero.
        std::u16string name;
        std::u16string description;
        // Gives both id and isDefault in the document: 7 becomes "7" and "false", 11 becomes "11"
        // and "true".
        std::int32_t type;
    };
    const char* what;
    std::vector<Entry> profiles;  // in the source's order
    std::u16string document;
};

inline const std::vector<DocumentCase> kDocumentCases = {
    {"no listed profile", {{u"Update", u"", 1}}, u"{\n    \"profiles\": \"\"\n}\n"},
    {"characters of the first plane",
     {{u"Caf\u00E9 \u20AC", u"\u00FF\u0100\uFFFF", 7}},
     u"{\n"
     u"    \"profiles\":\n"
     u"    [\n"
     u"        {\n"
     u"            \"name\": \"Caf\u00E9 \\u20AC\",\n"
     u"            \"description\": \"\u00FF\\u0100\\uFFFF\",\n"
     u"            \"id\": \"7\",\n"
     u"            \"isDefault\": \"false\"\n"
     u"        }\n"
     u"    ]\n"
     u"}\n"},
    {"characters above U+FFFF as surrogate pairs",
     {{u"\U0001F600", u"\U00010000\U0010FFFF", 11}},
     u"{\n"
     u"    \"profiles\":\n"
     u"    [\n"
     u"        {\n"
     u"            \"name\": \"\\uD83D\\uDE00\",\n"
     u"            \"description\": \"\\uD800\\uDC00\\uDBFF\\uDFFF\",\n"
     u"            \"id\": \"11\",\n"
     u"            \"isDefault\": \"true\"\n"
     u"        }\n"
     u"    ]\n"
     u"}\n"},
    {"surrogates that are not pairs, each written as it stands",
     {{u"a\xD800z", u"\xDC01\xDE00\xD83D", 7}},
     u"{\n"
     u"    \"profiles\":\n"
     u"    [\n"
     u"        {\n"
     u"            \"name\": \"a\\uD800z\",\n"
     u"            \"description\": \"\\uDC01\\uDE00\\uD83D\",\n"
     u"            \"id\": \"7\",\n"
     u"            \"isDefault\": \"false\"\n"
     u"        }\n"
     u"    ]\n"
     u"}\n"},
    {"control characters and the escaped ASCII ones",
     {{std::u16string(u"\t\0\x1F\x7F", 4), u"\b\f\n\r\"\\/", 7}},
     u"{\n"
     u"    \"profiles\":\n"
     u"    [\n"
     u"        {\n"
     u"            \"name\": \"\\u0009\\u0000\\u001F\x7F\",\n"
     u"            \"description\": \"\\b\\f\\n\\r\\\"\\\\\\/\",\n"
     u"            \"id\": \"7\",\n"
     u"            \"isDefault\": \"false\"\n"
     u"        }\n"
     u"    ]\n"
     u"}\n"},
    {"several profiles in list order",
     {{u"Docs \U0001D11E", u"", 7}, {u"Whole", u"All \u00E9", 11}},
     u"{\n"
     u"    \"profiles\":\n"
     u"    [\n"
     u"        {\n"
     u"            \"name\": \"Whole\",\n"
     u"            \"description\": \"All \u00E9\",\n"
     u"            \"id\": \"11\",\n"
     u"            \"isDefault\": \"true\"\n"
     u"        },\n"
     u"        {\n"
     u"            \"name\": \"Docs \\uD834\\uDD1E\",\n"
     u"            \"description\": \"\",\n"
     u"            \"id\": \"7\",\n"
     u"            \"isDefault\": \"false\"\n"
     u"        }\n"
     u"    ]\n"
     u"}\n"},
};

}  // namespace ProfileTests
