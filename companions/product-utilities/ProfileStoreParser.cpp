#include "ProfileStoreParser.h"

// RapidJSON's streaming reader, iterative so that no nesting reaches the stack; its events
// build the profiles directly.
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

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

// What the reader's events mean for the store: the array at the top, an object per profile in
// it, and the known members of each; everything deeper is only counted in and out.
class StoreHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, StoreHandler> {
  public:
    StoreHandler(const std::string& path, std::string_view text, const rapidjson::MemoryStream& at)
        : path(path), text(text), at(at) {}

    bool Null() { return Scalar("null"); }
    bool Bool(bool value) { return Scalar(value ? "true" : "false"); }
    bool RawNumber(const char* number, rapidjson::SizeType length, bool) {
        return Scalar(std::string_view(number, length));
    }
    bool String(const char* value, rapidjson::SizeType length, bool) {
        if (depth == 2 && member != nullptr) {
            Known().scalar = true;
            Known().text.assign(value, length);
            member = nullptr;
            return true;
        }
        return Scalar({});
    }
    bool Key(const char* name, rapidjson::SizeType length, bool) {
        if (depth != 2 || inProfile == false) return true;
        const std::string_view key(name, length);
        const auto known = std::find(kFieldNames.begin(), kFieldNames.end(), key);
        member = nullptr;
        if (known != kFieldNames.end()) {
            Member& m = members[static_cast<std::size_t>(known - kFieldNames.begin())];
            // A later one of the same name is only counted.
            if (++m.count == 1) member = &m;
        }
        return true;
    }
    bool StartObject() { return Open(true); }
    bool EndObject(rapidjson::SizeType) { return Close(); }
    bool StartArray() { return Open(false); }
    bool EndArray(rapidjson::SizeType) { return Close(); }

    bool IsArray() const { return rootIsArray; }
    std::vector<ScanProfile> profiles;
    std::optional<std::string> fault;

  private:
    Member& Known() { return *member; }

    bool Scalar(std::string_view literal) {
        if (depth == 0) return true;  // the root: not an array, told once it is known to be JSON
        if (depth == 1) {
            Element();
            Fault(elements - 1, "not a JSON object");
            return true;
        }
        if (depth == 2 && member != nullptr) {
            Known().scalar = true;
            Known().text.assign(literal);
            member = nullptr;
        }
        return true;
    }

    bool Open(bool object) {
        if (depth == 0) {
            rootIsArray = !object;
        } else if (depth == 1) {
            Element();
            if (object) {
                inProfile = true;
                members = {};
            } else {
                Fault(elements - 1, "not a JSON object");
            }
        } else if (depth == 2 && member != nullptr) {
            member = nullptr;  // counted, but not a string or number
        }
        ++depth;
        return true;
    }

    bool Close() {
        --depth;
        if (depth == 1 && inProfile) {
            inProfile = false;
            member = nullptr;
            if (!fault) {
                ScanProfile profile;
                if (Profile(elements - 1, profile)) profiles.push_back(std::move(profile));
            }
        }
        return true;
    }

    void Element() {
        if (elements == kMaxProfiles) {
            throw std::runtime_error(path + ":" + std::to_string(Line(at.Tell())) +
                                     ": the profile store holds more than " +
                                     std::to_string(kMaxProfiles) + " profiles");
        }
        ++elements;
    }

  public:
    std::size_t Line(std::size_t offset) const {
        const auto end = text.begin() + static_cast<std::ptrdiff_t>(std::min(offset, text.size()));
        return static_cast<std::size_t>(1 + std::count(text.begin(), end, '\n'));
    }

  private:
    // ---- profiles ----

    // Only the first fault is told; once there is one, no more profiles are built.
    void Fault(std::size_t index, const std::string& what) {
        if (!fault) fault = path + ": profile " + std::to_string(index + 1) + ": " + what;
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

    bool Profile(std::size_t index, ScanProfile& profile) {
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
    const rapidjson::MemoryStream& at;
    int depth = 0;
    bool rootIsArray = false;
    bool inProfile = false;
    std::size_t elements = 0;
    std::array<Member, kFieldCount> members;
    Member* member = nullptr;
};

// The reader's refusal in the words a person reads, with the line where it stopped.
std::string SyntaxFault(rapidjson::ParseErrorCode code, std::size_t offset, std::string_view text) {
    if (offset >= text.size() && code != rapidjson::kParseErrorDocumentEmpty) {
        return "unexpected end of data";
    }
    switch (code) {
        case rapidjson::kParseErrorDocumentEmpty:
            return "no JSON value";
        case rapidjson::kParseErrorDocumentRootNotSingular:
            return "garbage after data";
        case rapidjson::kParseErrorValueInvalid:
            return "expected a value";
        case rapidjson::kParseErrorObjectMissName:
            return "expected a member name";
        case rapidjson::kParseErrorObjectMissColon:
            return "expected ':'";
        case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
            return "expected ',' or '}'";
        case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
            return "expected ',' or ']'";
        case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex:
            return "invalid \\u escape";
        case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
            return "unpaired surrogate escape";
        case rapidjson::kParseErrorStringEscapeInvalid:
            // The reader refuses a raw control character in a string with this code too.
            return static_cast<unsigned char>(text[offset]) < 0x20 ? "control character in a string"
                                                                   : "invalid escape";
        case rapidjson::kParseErrorStringMissQuotationMark:
            return "unexpected end of data";
        case rapidjson::kParseErrorStringInvalidEncoding:
            return static_cast<unsigned char>(text[offset]) < 0x20 ? "control character in a string"
                                                                   : "invalid code sequence";
        case rapidjson::kParseErrorNumberMissFraction:
            return "expected digits after '.'";
        case rapidjson::kParseErrorNumberMissExponent:
            return "expected digits in the exponent";
        default:
            return rapidjson::GetParseError_En(code);
    }
}

}  // namespace

std::vector<ScanProfile> ParseStore(const std::string& path, std::string_view text) {
    Text::CheckJsonNesting(path, text);
    rapidjson::MemoryStream stream(text.data(), text.size());
    StoreHandler handler(path, text, stream);
    rapidjson::Reader reader;
    constexpr unsigned kFlags = rapidjson::kParseIterativeFlag |
                                rapidjson::kParseValidateEncodingFlag |
                                rapidjson::kParseNumbersAsStringsFlag;
    const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, handler);
    if (result.IsError()) {
        throw std::runtime_error(path + ":" + std::to_string(handler.Line(result.Offset())) + ": " +
                                 SyntaxFault(result.Code(), result.Offset(), text));
    }
    // The reader takes a NUL byte for the end of its input: whatever follows one is no JSON.
    if (stream.Tell() != text.size()) {
        throw std::runtime_error(path + ":" + std::to_string(handler.Line(stream.Tell())) +
                                 ": garbage after data");
    }
    // A fault of the store's content is told only once the whole text is known to be JSON: a
    // text that is not JSON at all reports that first.
    if (!handler.IsArray())
        throw std::runtime_error(path + ": the profile store is not a JSON array");
    if (handler.fault) throw std::runtime_error(*handler.fault);
    return std::move(handler.profiles);
}

}  // namespace Quellon::Utilities::ProfileStore
