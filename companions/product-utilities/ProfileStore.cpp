#include "ProfileStore.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "JsonFile.h"
#include "JsonText.h"
#include "Utf8.h"

namespace Quellon::Utilities::ProfileStore {
namespace {

using boost::property_tree::ptree;

[[noreturn]] void Fail(const std::string& path, std::size_t index, const std::string& what) {
    throw std::runtime_error(path + ": profile " + std::to_string(index) + ": " + what);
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
             std::string("member \"") + key + "\" is not a 32-bit integer: \"" + text + "\"");
    }
    return result;
}

}  // namespace

std::string PathFor(const std::wstring& productDirectory) {
    std::string directory = Text::WideToUtf8(productDirectory);
    if (!directory.empty() && directory.back() != '/') directory.push_back('/');
    return directory + "profiles.json";
}

std::vector<ScanProfile> Read(const std::string& path) {
    auto tree = Text::ReadJsonFileIfExists(path);
    if (!tree) return {};
    if (!Text::IsJsonArray(*tree)) {
        throw std::runtime_error(path + ": the profile store is not a JSON array");
    }
    std::vector<ScanProfile> profiles;
    profiles.reserve(tree->size());
    std::size_t index = 0;
    for (const auto& [unused, object] : *tree) {
        if (!object.data().empty()) {
            Fail(path, index, "not a JSON object");
        }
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

void Append(const std::string& path, const ScanProfile& profile) {
    const auto existing = Read(path);
    std::string document = "[\n";
    auto append = [&document](const ScanProfile& p, bool last) {
        document += "  {\"name\": " + Text::JsonQuote(Text::WideToUtf8(p.name)) +
                    ", \"description\": " + Text::JsonQuote(Text::WideToUtf8(p.description)) +
                    ", \"file\": " + Text::JsonQuote(Text::WideToUtf8(p.file)) +
                    ", \"type\": " + std::to_string(static_cast<std::int32_t>(p.type)) +
                    ", \"excluded\": " + std::to_string(p.excluded) + "}" + (last ? "\n" : ",\n");
    };
    for (const auto& p : existing) append(p, false);
    append(profile, true);
    document += "]\n";

    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << document;
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            throw std::runtime_error(temporary + ": cannot be written");
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw std::runtime_error(path + ": cannot be replaced");
    }
}

}  // namespace Quellon::Utilities::ProfileStore
