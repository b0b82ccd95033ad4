/*
 * Writes the profile list as pretty-printed JSON along two paths that must yield the same text.
 * One walks a property tree through AppendValue and AppendMember, which call each other; the other
 * runs WriteListDocument over a ProfileList twice, first with a Measure that counts characters,
 * then with a Writer that appends them to a string reserved to that size. Both paths escape text
 * through AppendCodeUnit, one UTF-16 unit at a time, but each has its own copy of the layout, so a
 * change to indentation or line breaks has to be made in both.
 */
#include "ProfileListJson.h"

#include <cstdint>

#include "Utf16Units.h"

namespace {

using boost::property_tree::wptree;

constexpr wchar_t kHex[] = L"0123456789ABCDEF";

void AppendUnicodeEscape(std::wstring& out, char16_t unit) {
    out += L"\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

void AppendCodeUnit(std::wstring& out, char16_t unit) {
    switch (unit) {
        case 0x22:
            out += L"\\\"";
            return;
        case 0x5C:
            out += L"\\\\";
            return;
        case 0x2F:
            out += L"\\/";
            return;
        case 0x08:
            out += L"\\b";
            return;
        case 0x0C:
            out += L"\\f";
            return;
        case 0x0A:
            out += L"\\n";
            return;
        case 0x0D:
            out += L"\\r";
            return;
        default:
            break;
    }
    if (unit >= 0x20 && unit <= 0xFF) {
        out.push_back(static_cast<wchar_t>(unit));
    } else {
        AppendUnicodeEscape(out, unit);
    }
}

template <class Char>
void AppendEscapedUnits(std::wstring& out, std::basic_string_view<Char> text) {
    Quellon::Text::ForEachUtf16Unit(text, [&](char16_t unit) { AppendCodeUnit(out, unit); });
}

// How many characters AppendCodeUnit writes for `unit`.
std::size_t EscapedLength(char16_t unit) {
    // These cases and the range below must match AppendCodeUnit, or the size reserved for the
    // document no longer fits it. The 6 is a backslash, the u and four digits.
    switch (unit) {
        case 0x22:
        case 0x5C:
        case 0x2F:
        case 0x08:
        case 0x0C:
        case 0x0A:
        case 0x0D:
            return 2;
        default:
            return unit >= 0x20 && unit <= 0xFF ? 1 : 6;
    }
}

// The document of a profile list, written to `out`: a std::wstring, or a Measure that only
// counts what would be written.
template <class Out>
void WriteListDocument(Out& out, const ProfileList& list) {
    // The literals spell out what AppendValue produces for this fixed nesting, four blanks per
    // level: entries at 8 blanks, their members at 12.
    out.Text(L"{\n    \"profiles\":\n    [\n");
    for (std::size_t i = 0; i < list.size(); ++i) {
        const ProfileListEntry& entry = list[i];
        out.Text(L"        {\n            \"name\": \"");
        out.Escaped(entry.name);
        out.Text(L"\",\n            \"description\": \"");
        out.Escaped(entry.description);
        out.Text(L"\",\n            \"id\": \"");
        out.Text(std::to_wstring(entry.type));
        out.Text(L"\",\n            \"isDefault\": \"");
        // The same default type as kDefaultProfileType in CScannerProfile.cpp; the two must change
        // together.
        out.Text(entry.type == 11 ? L"true" : L"false");
        out.Text(i + 1 < list.size() ? L"\"\n        },\n" : L"\"\n        }\n");
    }
    out.Text(L"    ]\n}\n");
}

// Offers the same two calls as Writer, so one template drives both passes and they cannot differ
// in layout.
struct Measure {
    std::size_t size = 0;
    void Text(std::wstring_view text) { size += text.size(); }
    void Escaped(std::wstring_view text) {
        Quellon::Text::ForEachUtf16Unit(text,
                                        [this](char16_t unit) { size += EscapedLength(unit); });
    }
};

struct Writer {
    std::wstring& out;
    void Text(std::wstring_view text) { out.append(text); }
    void Escaped(std::wstring_view text) { AppendEscapedUnits(out, text); }
};

// Also true for a node without children; AppendValue has dealt with that case before it asks. A
// single named child makes the whole node an object.
bool IsArray(const wptree& node) {
    for (const auto& child : node) {
        if (!child.first.empty()) return false;
    }
    return true;
}

void AppendIndent(std::wstring& out, int level) {
    out.append(static_cast<std::size_t>(level) * 4, L' ');
}

void AppendValue(std::wstring& out, const wptree& node, int level);

// One member of an object at `level`, with its trailing comma and line break.
void AppendMember(std::wstring& out, const std::wstring& key, const wptree& value, int level,
                  bool last) {
    AppendIndent(out, level + 1);
    out.push_back(L'"');
    AppendEscapedJsonText(out, key);
    out += L"\":";
    if (value.empty()) {
        out.push_back(L' ');
    } else {
        out.push_back(L'\n');
        AppendIndent(out, level + 1);
    }
    AppendValue(out, value, level + 1);
    if (!last) out.push_back(L',');
    out.push_back(L'\n');
}

void AppendValue(std::wstring& out, const wptree& node, int level) {
    // A node without children is a scalar, even when its text is empty. Text held by a node that
    // has children is not written.
    if (node.empty()) {
        out.push_back(L'"');
        AppendEscapedJsonText(out, node.data());
        out.push_back(L'"');
        return;
    }
    const bool array = IsArray(node);
    out += array ? L"[\n" : L"{\n";
    std::size_t remaining = node.size();
    for (const auto& [key, child] : node) {
        --remaining;
        if (array) {
            AppendIndent(out, level + 1);
            AppendValue(out, child, level + 1);
            if (remaining != 0) out.push_back(L',');
            out.push_back(L'\n');
        } else {
            AppendMember(out, key, child, level, remaining == 0);
        }
    }
    AppendIndent(out, level);
    out.push_back(array ? L']' : L'}');
}

}  // namespace

void AppendEscapedJsonText(std::wstring& out, std::wstring_view text) {
    AppendEscapedUnits(out, text);
}

void AppendEscapedJsonText(std::wstring& out, std::u16string_view text) {
    AppendEscapedUnits(out, text);
}

void AppendEscapedJsonText(std::wstring& out, std::u32string_view text) {
    AppendEscapedUnits(out, text);
}

std::wstring WriteProfileListJson(const wptree& root) {
    std::wstring text;
    AppendValue(text, root, 0);
    text.push_back(L'\n');
    return text;
}

std::wstring ProfileListDocument(const wptree& list) {
    // The root object is written around the list rather than built as a tree: a tree can only
    // be copied in, node by node.
    std::wstring text = L"{\n";
    // Level 0 puts the key at 4 blanks and the list's brackets below it at the same depth, as
    // AppendValue does for a root with this one child.
    AppendMember(text, L"profiles", list, 0, true);
    text += L"}\n";
    return text;
}

std::wstring ProfileListDocument(const ProfileList& list) {
    // A childless tree is written as a scalar, so an empty list reads "profiles": "" in both
    // overloads; WriteListDocument would write an empty pair of brackets instead.
    if (list.empty()) return ProfileListDocument(wptree());
    // Measured first: a large catalogue's document runs to tens of megabytes, and growing it by
    // doubling would need up to three times that while the last copy is made.
    Measure measure;
    WriteListDocument(measure, list);
    std::wstring text;
    text.reserve(measure.size);
    Writer writer{text};
    WriteListDocument(writer, list);
    return text;
}
