#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <istream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace Quellon::Text {

// The bytes of the regular file at `path` (a UTF-8 path), or nothing when it does not exist;
// throws std::runtime_error naming the file when it cannot be examined or read, is not a
// regular file, or holds more than `maxBytes` bytes (then without reading it).
std::optional<std::string> ReadFileIfExists(
    const std::string& path, std::uint64_t maxBytes = std::numeric_limits<std::uint64_t>::max());

// The rest of `stream`, an opened file of `size` bytes as examined, for ReadFileIfExists: no
// more than `maxBytes` (the file may have grown meanwhile), into a string of the file's size.
std::string ReadOpenedFile(std::istream& stream, const std::string& path, std::uint64_t size,
                           std::uint64_t maxBytes);

// How deeply arrays and objects may nest in a JSON file that the product reads. Real files
// nest two or three levels; the limit keeps a hostile file from exhausting the stack of a
// recursive parser.
inline constexpr int kMaxJsonNesting = 64;

// Throws std::runtime_error naming `path` and the line when arrays and objects in `text` nest
// deeper than kMaxJsonNesting. Only brackets outside strings count; nothing else is checked.
void CheckJsonNesting(const std::string& path, std::string_view text);

// Parses `text` as JSON; throws std::runtime_error naming `path`, the line and the fault when it
// is not well-formed or nests deeper than kMaxJsonNesting.
boost::property_tree::ptree ParseJson(const std::string& path, const std::string& text);

// Parses the UTF-8 JSON file at `path` (a UTF-8 path). Returns nothing when the file does not
// exist; throws std::runtime_error naming the file and the fault when it cannot be read or is
// not well-formed JSON. Strings in the tree are UTF-8 (escapes decoded); callers convert them
// with Utf8ToWide, which rejects invalid UTF-8.
std::optional<boost::property_tree::ptree> ReadJsonFileIfExists(const std::string& path);

// A tree node that JSON wrote as a scalar (string, number, true, false or null).
bool IsJsonScalar(const boost::property_tree::ptree& node);

// A tree node that JSON wrote as an array: no data, every child without a key. An empty array
// and an empty object read the same; both count as an empty array.
bool IsJsonArray(const boost::property_tree::ptree& node);

}  // namespace Quellon::Text
