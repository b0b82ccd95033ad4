#include "ProfileStore.h"

#include <boost/property_tree/json_parser.hpp>
#include <charconv>
#include <stdexcept>

#include "FileReplacement.h"
#include "JsonFile.h"
#include "JsonText.h"
#include "Utf8.h"

namespace Quellon::Utilities::ProfileStore {
namespace {

using boost::property_tree::ptree;

using Text::ParseJson;
using Text::ReadFileIfExists;

// Profiles are numbered from 1 in messages, as a person counts them in the file.
[[noreturn]] void Fail(const std::string& path, std::size_t index, const std::string& what) {
    throw std::runtime_error(path + ": profile " + std::to_string(index + 1) + ": " + what);
}

const ptree* Member(const std::string& path, std::size_t index, const ptree& object,
                    const char* key, bool required) {
    const ptree* found = nullptr;
    for (const auto& [name, value] : object) {
        if (name != key) continue;
        if (found) Fail(path, index, std::string("member \"") + key + "\" appears twice");
        found = &value;
    }
    if (!found && required) Fail(path, index, std::string("member \"") + key + "\" is missing");
    if (found && !Text::IsJsonScalar(*found)) {
        Fail(path, index, std::string("member \"") + key + "\" is not a string or number");
    }
    return found;
}

std::wstring Text(const std::string& path, std::size_t index, const ptree& object,
                  const char* key) {
    const ptree* value = Member(path, index, object, key, true);
    try {
        return Text::Utf8ToWide(value->data());
    } catch (const std::invalid_argument& error) {
        Fail(path, index, std::string("member \"") + key + "\": " + error.what());
    }
}

std::int32_t Integer(const std::string& path, std::size_t index, const ptree& object,
                     const char* key, bool required) {
    const ptree* value = Member(path, index, object, key, required);
    if (!value) return 0;
    const std::string& text = value->data();
    std::int32_t result = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), result);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        Fail(path, index,
             std::string("member \"") + key +
                 "\" is not a 32-bit integer: " + Text::JsonQuote(text));
    }
    return result;
}

std::vector<ScanProfile> Profiles(const std::string& path, const ptree& tree) {
    if (!Text::IsJsonArray(tree)) {
        throw std::runtime_error(path + ": the profile store is not a JSON array");
    }
    std::vector<ScanProfile> profiles;
    profiles.reserve(tree.size());
    std::size_t index = 0;
    for (const auto& [unused, object] : tree) {
        if (!object.data().empty()) Fail(path, index, "not a JSON object");
        ScanProfile profile;
        profile.name = Text(path, index, object, "name");
        profile.description = Text(path, index, object, "description");
        profile.file = Text(path, index, object, "file");
        profile.type = static_cast<EProfileType>(Integer(path, index, object, "type", true));
        profile.excluded = Integer(path, index, object, "excluded", false);
        profiles.push_back(std::move(profile));
        ++index;
    }
    return profiles;
}

std::string EntryText(const ScanProfile& p) {
    return "    {\"name\": " + Text::JsonQuote(Text::WideToUtf8(p.name)) +
           ", \"description\": " + Text::JsonQuote(Text::WideToUtf8(p.description)) +
           ", \"file\": " + Text::JsonQuote(Text::WideToUtf8(p.file)) +
           ", \"type\": " + std::to_string(static_cast<std::int32_t>(p.type)) +
           ", \"excluded\": " + std::to_string(p.excluded) + "}";
}

}  // namespace

std::string PathFor(const std::wstring& productDirectory) {
    std::string directory = Text::WideToUtf8(productDirectory);
    if (!directory.empty() && directory.back() != '/') directory.push_back('/');
    return directory + "profiles.json";
}

std::vector<ScanProfile> Read(const std::string& path) {
    const auto text = ReadFileIfExists(path);
    if (!text) return {};
    return Profiles(path, ParseJson(path, *text));
}

void Append(const std::string& path, const ScanProfile& profile) {
    // Converted before anything is touched: a text without a UTF-8 form fails here.
    const std::string entry = EntryText(profile);
    const auto text = ReadFileIfExists(path);
    // A malformed store is refused, never overwritten.
    const std::size_t existing = text ? Profiles(path, ParseJson(path, *text)).size() : 0;

    std::string document;
    if (existing == 0) {
        document = "[\n" + entry + "\n]\n";
    } else {
        // The new object goes in before the closing bracket; every byte of the store stays as
        // it was, members that this reader ignores included.
        document = *text;
        const auto close = document.find_last_not_of(" \t\r\n");
        if (close == std::string::npos || close == 0 || document[close] != ']') {
            throw std::runtime_error(path + ": the profile store does not end with \"]\"");
        }
        const auto lastElementEnd = document.find_last_not_of(" \t\r\n", close - 1);
        document.insert(lastElementEnd + 1, ",\n" + entry);
    }
    ReplaceFileAtomically(path, document);
}

}  // namespace Quellon::Utilities::ProfileStore
