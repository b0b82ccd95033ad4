/*
 * Loads files whole and parses JSON into property trees, turning faults into std::runtime_error
 * messages that start with the path. ReadJsonFileIfExists gets the text from ReadFileIfExists and
 * passes it to ParseJson, which checks the nesting before Boost's parser runs. The tree keeps no
 * JSON types, so the two predicates at the end infer them from a node's shape.
 */
#include "JsonFile.h"

// Boost's JSON parser includes the old bind header, which asks for this to be said.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <sstream>
#include <stdexcept>

namespace Quellon::Text {

std::string ReadOpenedFile(std::istream& stream, const std::string& path, std::uint64_t size,
                           std::uint64_t maxBytes) {
    const auto tooLarge = [&] {
        return std::runtime_error(path + ": larger than " + std::to_string(maxBytes) + " bytes");
    };
    // Tested before the allocation below, so an oversized file costs no memory.
    if (size > maxBytes) throw tooLarge();
    std::string content(static_cast<std::size_t>(size), '\0');
    stream.read(content.data(), static_cast<std::streamsize>(content.size()));
    // A file that shrank after it was examined delivers fewer bytes; the string is cut to what
    // arrived. The short read has then set eofbit and failbit, so the loop below does not run.
    content.resize(static_cast<std::size_t>(stream.gcount()));
    if (stream.bad()) throw std::runtime_error(path + ": read failed");
    // A file that grew after it was examined: whatever follows, up to the limit.
    char chunk[65536];
    // Reading exactly `size` bytes does not set eofbit, so peek is needed to learn whether more
    // follows.
    while (stream && stream.peek() != std::char_traits<char>::eof()) {
        stream.read(chunk, sizeof chunk);
        // Tested before appending, so the content never grows past maxBytes.
        if (content.size() + static_cast<std::size_t>(stream.gcount()) > maxBytes) {
            throw tooLarge();
        }
        content.append(chunk, static_cast<std::size_t>(stream.gcount()));
    }
    if (stream.bad()) throw std::runtime_error(path + ": read failed");
    return content;
}

void CheckJsonNesting(const std::string& path, std::string_view text) {
    int depth = 0;
    std::size_t line = 1;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (c == '\n') ++line;
        if (inString) {
            // A backslash shields just the next character, so an escaped quote does not end the
            // string, while the quote after an escaped backslash does.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxJsonNesting) {
                throw std::runtime_error(path + ":" + std::to_string(line) +
                                         ": arrays and objects nest deeper than " +
                                         std::to_string(kMaxJsonNesting) + " levels");
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
}

boost::property_tree::ptree ParseJson(const std::string& path, const std::string& text) {
    // Before the parser sees it: the parser recurses once per level.
    CheckJsonNesting(path, text);
    std::istringstream input(text);
    boost::property_tree::ptree tree;
    try {
        boost::property_tree::read_json(input, tree);
    } catch (const boost::property_tree::json_parser_error& error) {
        throw std::runtime_error(path + ":" + std::to_string(error.line()) + ": " +
                                 error.message());
    }
    return tree;
}

std::optional<boost::property_tree::ptree> ReadJsonFileIfExists(const std::string& path) {
    const auto text = ReadFileIfExists(path);
    if (!text) return std::nullopt;
    return ParseJson(path, *text);
}

// Boost keeps a scalar as data without children. An empty array or object has no children either,
// so it passes this test too.
bool IsJsonScalar(const boost::property_tree::ptree& node) {
    return node.empty();
}

// Boost stores array elements under empty keys. The empty string "" has neither data nor children,
// so it also passes as an empty array.
bool IsJsonArray(const boost::property_tree::ptree& node) {
    if (!node.data().empty()) return false;
    for (const auto& child : node) {
        if (!child.first.empty()) return false;
    }
    return true;
}

}  // namespace Quellon::Text
