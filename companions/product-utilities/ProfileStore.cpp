/*
 * Turns scan profiles into JSON text and back to keep them in one file per product directory.
 * Reading hands the whole text to ParseStore; appending parses it only to validate and count, then
 * splices the new entry into the original text. Nothing is written until every check has passed,
 * so a throw before the replacement leaves the store untouched.
 */
#include "ProfileStore.h"

#include <stdexcept>

#include "FileReplacement.h"
#include "JsonFile.h"
#include "JsonText.h"
#include "ProfileStoreParser.h"
#include "Utf8.h"

namespace Quellon::Utilities::ProfileStore {
namespace {

using Text::ReadFileIfExists;

// Carries no comma or newline at its end: Append adds the separators. The member names must match
// those ParseStore looks up.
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
    // "/opt/x" and "/opt/x/" both give "/opt/x/profiles.json"; an empty directory gives a relative
    // path.
    if (!directory.empty() && directory.back() != '/') directory.push_back('/');
    return directory + "profiles.json";
}

std::vector<ScanProfile> Read(const std::string& path) {
    const auto text = ReadFileIfExists(path, kMaxStoreBytes);
    // Only a missing file counts as empty; a file of zero bytes goes to the parser, which refuses
    // it.
    if (!text) return {};
    return ParseStore(path, *text);
}

void Append(const std::string& path, const ScanProfile& profile) {
    // Converted before anything is touched: a text without a UTF-8 form fails here.
    const std::string entry = EntryText(profile);
    const auto text = ReadFileIfExists(path, kMaxStoreBytes);
    // A malformed store is refused, never overwritten.
    const std::size_t existing = text ? ParseStore(path, *text).size() : 0;
    // Equality is enough, since ParseStore throws on more than kMaxProfiles.
    if (existing == kMaxProfiles) {
        throw std::runtime_error(path + ": the profile store is full: it holds " +
                                 std::to_string(kMaxProfiles) + " profiles");
    }

    std::string document;
    // Covers a missing file and an empty array, where a leading comma would be invalid JSON.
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
        // With X as the last object, "[X\n]\n" becomes "[X,\n" + entry + "\n]\n": the old line
        // break now precedes the bracket again.
        const auto lastElementEnd = document.find_last_not_of(" \t\r\n", close - 1);
        document.insert(lastElementEnd + 1, ",\n" + entry);
    }
    // A larger file would be refused by the next Read.
    if (document.size() > kMaxStoreBytes) {
        throw std::runtime_error(path + ": the profile store would grow past " +
                                 std::to_string(kMaxStoreBytes) + " bytes");
    }
    ReplaceFileAtomically(path, document);
}

}  // namespace Quellon::Utilities::ProfileStore
