#include "ProfileStoreParser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <stdexcept>

#include "JsonFile.h"
#include "JsonText.h"
#include "Utf8.h"

namespace Quellon::Utilities::ProfileStore {
namespace {

// The members that a profile is read from; any other member is checked as JSON and ignored.
enum Field { kName, kDescription, kFile, kType, kExcluded, kFieldCount };
constexpr std::array<std::string_view, kFieldCount> kFieldNames = {"name", "description", "file",
                                                                   "type", "excluded"};

struct Member {
    int count = 0;
    bool scalar = false;
    std::string text;  // a string's decoded UTF-8, or a number's or literal's own text
};

class Parser {
  public:
    Parser(const std::string& path, std::string_view text) : path(path), text(text) {}

    std::vector<ScanProfile> Store() {
        SkipSpace();
        if (AtEnd()) Syntax("no JSON value");
        if (text[position] != '[') {
            SkipValue();
            End();
            throw std::runtime_error(path + ": the profile store is not a JSON array");
        }
        ++position;
        std::vector<ScanProfile> profiles;
        SkipSpace();
        if (Next() == ']') {
            ++position;
        } else {
            for (;;) {
                if (elements == kMaxProfiles) {
                    Syntax("the profile store holds more than " + std::to_string(kMaxProfiles) +
                           " profiles");
                }
                Element(profiles);
                if (AtClose(']')) break;
            }
        }
        End();
        // A fault of the store's content is told only once the whole text is known to be JSON:
        // a text that is not JSON at all reports that first.
        if (fault) throw std::runtime_error(*fault);
        return profiles;
    }

  private:
    // ---- JSON ----

    bool AtEnd() const { return position >= text.size(); }
    char Next() {
        if (AtEnd()) Syntax("unexpected end of data");
        return text[position];
    }

    [[noreturn]] void Syntax(const std::string& what) { Syntax(what, position); }
    [[noreturn]] void Syntax(const std::string& what, std::size_t at) {
        const auto end = text.begin() + static_cast<std::ptrdiff_t>(std::min(at, text.size()));
        const auto line = 1 + std::count(text.begin(), end, '\n');
        throw std::runtime_error(path + ":" + std::to_string(line) + ": " + what);
    }

    void SkipSpace() {
        while (!AtEnd() && (text[position] == ' ' || text[position] == '\t' ||
                            text[position] == '\n' || text[position] == '\r')) {
            ++position;
        }
    }

    void End() {
        SkipSpace();
        if (!AtEnd()) Syntax("garbage after data");
    }

    // After an element or a member: true when the container closes here, false when a comma
    // says that another one follows.
    bool AtClose(char close) {
        SkipSpace();
        const char c = Next();
        ++position;
        if (c == close) return true;
        if (c != ',') Syntax(std::string("expected ',' or '") + close + "'", position - 1);
        SkipSpace();
        return false;
    }

    void Expect(char c) {
        if (Next() != c) Syntax(std::string("expected '") + c + "'");
        ++position;
    }

    unsigned HexUnit() {
        if (text.size() - position < 4) Syntax("truncated \\u escape");
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[position++];
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<unsigned>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                value |= static_cast<unsigned>(c - 'A' + 10);
            } else {
                Syntax("invalid \\u escape", position - 1);
            }
        }
        return value;
    }

    // One multi-byte UTF-8 sequence, its lead byte just read, copied to `out` when given. Only
    // its shape is checked here, a lead byte and its count of trail bytes; whoever uses the
    // text checks the code point it encodes.
    void Sequence(std::string* out) {
        const std::size_t lead = position - 1;
        const auto byte = static_cast<unsigned char>(text[lead]);
        const std::size_t trail = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
        if (trail == 0 || byte >= 0xF8) Syntax("invalid code sequence", lead);
        for (std::size_t k = 0; k < trail; ++k, ++position) {
            if (AtEnd() || (static_cast<unsigned char>(text[position]) & 0xC0) != 0x80) {
                Syntax("invalid code sequence", lead);
            }
        }
        if (out) out->append(text.substr(lead, trail + 1));
    }

    // A string at the current position; its decoded text goes to `out` when given.
    void String(std::string* out) {
        Expect('"');
        for (;;) {
            const char c = Next();
            ++position;
            if (c == '"') return;
            if (static_cast<unsigned char>(c) < 0x20) {
                Syntax("control character in a string", position - 1);
            }
            if (static_cast<unsigned char>(c) >= 0x80) {
                Sequence(out);
                continue;
            }
            if (c != '\\') {
                if (out) out->push_back(c);
                continue;
            }
            const char escape = Next();
            ++position;
            char32_t decoded = 0;
            switch (escape) {
                case '"':
                case '\\':
                case '/':
                    decoded = static_cast<unsigned char>(escape);
                    break;
                case 'b':
                    decoded = '\b';
                    break;
                case 'f':
                    decoded = '\f';
                    break;
                case 'n':
                    decoded = '\n';
                    break;
                case 'r':
                    decoded = '\r';
                    break;
                case 't':
                    decoded = '\t';
                    break;
                case 'u': {
                    const unsigned unit = HexUnit();
                    if (unit >= 0xDC00 && unit <= 0xDFFF) {
                        Syntax("unpaired low surrogate escape", position - 6);
                    }
                    decoded = unit;
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        if (text.substr(position, 2) != "\\u") {
                            Syntax("unpaired high surrogate escape", position - 6);
                        }
                        position += 2;
                        const unsigned low = HexUnit();
                        if (low < 0xDC00 || low > 0xDFFF) {
                            Syntax("unpaired high surrogate escape", position - 12);
                        }
                        decoded = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    }
                    break;
                }
                default:
                    Syntax("invalid escape", position - 1);
            }
            // An escape never yields a lone surrogate, so the conversion cannot throw.
            if (out) out->append(Text::Utf32ToUtf8(std::u32string_view(&decoded, 1)));
        }
    }

    // A number, true, false or null at the current position: its text as it stands.
    std::string_view Literal() {
        const std::size_t start = position;
        for (const std::string_view word : {"true", "false", "null"}) {
            if (text.substr(position, word.size()) == word) {
                position += word.size();
                return text.substr(start, word.size());
            }
        }
        const auto digits = [this] {
            const std::size_t first = position;
            while (!AtEnd() && text[position] >= '0' && text[position] <= '9') ++position;
            return position - first;
        };
        if (!AtEnd() && text[position] == '-') ++position;
        if (!AtEnd() && text[position] == '0') {
            ++position;
        } else if (digits() == 0) {
            Syntax("expected a value", start);
        }
        if (!AtEnd() && text[position] == '.') {
            ++position;
            if (digits() == 0) Syntax("expected digits after '.'");
        }
        if (!AtEnd() && (text[position] == 'e' || text[position] == 'E')) {
            ++position;
            if (!AtEnd() && (text[position] == '+' || text[position] == '-')) ++position;
            if (digits() == 0) Syntax("expected digits in the exponent");
        }
        return text.substr(start, position - start);
    }

    // Any value, checked and dropped. The text's nesting was checked first, so the recursion
    // is bounded.
    void SkipValue() {
        const char c = Next();
        if (c == '"') {
            String(nullptr);
        } else if (c == '[' || c == '{') {
            ++position;
            const char close = c == '[' ? ']' : '}';
            SkipSpace();
            if (Next() == close) {
                ++position;
                return;
            }
            for (;;) {
                if (c == '{') {
                    String(nullptr);
                    SkipSpace();
                    Expect(':');
                    SkipSpace();
                }
                SkipValue();
                if (AtClose(close)) return;
            }
        } else {
            Literal();
        }
    }

    // ---- profiles ----

    // Only the first fault is told; once there is one, no more profiles are built.
    void Fault(std::size_t index, const std::string& what) {
        if (!fault) fault = path + ": profile " + std::to_string(index + 1) + ": " + what;
    }

    void Element(std::vector<ScanProfile>& profiles) {
        const std::size_t index = elements++;
        if (Next() != '{') {
            SkipValue();
            Fault(index, "not a JSON object");
            return;
        }
        ++position;
        std::array<Member, kFieldCount> members;
        SkipSpace();
        if (Next() == '}') {
            ++position;
        } else {
            std::string key;
            for (;;) {
                key.clear();
                String(&key);
                SkipSpace();
                Expect(':');
                SkipSpace();
                const auto known = std::find(kFieldNames.begin(), kFieldNames.end(), key);
                if (known == kFieldNames.end()) {
                    SkipValue();
                } else {
                    Value(members[static_cast<std::size_t>(known - kFieldNames.begin())]);
                }
                if (AtClose('}')) break;
            }
        }
        if (fault) return;
        ScanProfile profile;
        if (!Profile(index, members, profile)) return;
        profiles.push_back(std::move(profile));
    }

    // A known member's value; a later one of the same name is only counted.
    void Value(Member& member) {
        if (++member.count > 1) {
            SkipValue();
            return;
        }
        const char c = Next();
        if (c == '"') {
            member.scalar = true;
            String(&member.text);
        } else if (c == '[' || c == '{') {
            SkipValue();
        } else {
            member.scalar = true;
            member.text = Literal();
        }
    }

    const Member* Present(std::size_t index, const std::array<Member, kFieldCount>& members,
                          Field field, bool required) {
        const Member& member = members[field];
        const std::string name = "member \"" + std::string(kFieldNames[field]) + "\"";
        if (member.count > 1) {
            Fault(index, name + " appears twice");
        } else if (member.count == 0) {
            if (required) Fault(index, name + " is missing");
        } else if (!member.scalar) {
            Fault(index, name + " is not a string or number");
        }
        return fault || member.count == 0 ? nullptr : &member;
    }

    bool Text(std::size_t index, const std::array<Member, kFieldCount>& members, Field field,
              std::wstring& out) {
        const Member* member = Present(index, members, field, true);
        if (!member) return false;
        try {
            out = Text::Utf8ToWide(member->text);
        } catch (const std::invalid_argument& error) {
            Fault(index, "member \"" + std::string(kFieldNames[field]) + "\": " + error.what());
            return false;
        }
        return true;
    }

    bool Integer(std::size_t index, const std::array<Member, kFieldCount>& members, Field field,
                 bool required, std::int32_t& out) {
        const Member* member = Present(index, members, field, required);
        if (fault) return false;
        if (!member) return true;
        const std::string& value = member->text;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), out);
        if (error != std::errc() || end != value.data() + value.size() || value.empty()) {
            Fault(index, "member \"" + std::string(kFieldNames[field]) +
                             "\" is not a 32-bit integer: " + Text::JsonQuote(value));
            return false;
        }
        return true;
    }

    bool Profile(std::size_t index, const std::array<Member, kFieldCount>& members,
                 ScanProfile& profile) {
        std::int32_t type = 0;
        if (!Text(index, members, kName, profile.name) ||
            !Text(index, members, kDescription, profile.description) ||
            !Text(index, members, kFile, profile.file) ||
            !Integer(index, members, kType, true, type) ||
            !Integer(index, members, kExcluded, false, profile.excluded)) {
            return false;
        }
        profile.type = static_cast<EProfileType>(type);
        return true;
    }

    const std::string& path;
    const std::string_view text;
    std::size_t position = 0;
    std::size_t elements = 0;
    std::optional<std::string> fault;
};

}  // namespace

std::vector<ScanProfile> ParseStore(const std::string& path, std::string_view text) {
    Text::CheckJsonNesting(path, text);
    return Parser(path, text).Store();
}

}  // namespace Quellon::Utilities::ProfileStore
