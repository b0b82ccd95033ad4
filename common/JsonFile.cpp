#include "JsonFile.h"

#include <sys/stat.h>

#include <boost/property_tree/json_parser.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Quellon::Text {

std::optional<std::string> ReadFileIfExists(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throw std::runtime_error(path + ": cannot be examined: " + std::strerror(errno));
    }
    if (!S_ISREG(info.st_mode)) throw std::runtime_error(path + ": not a regular file");

    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw std::runtime_error(path + ": cannot be opened for reading");
    std::ostringstream content;
    content << stream.rdbuf();
    if (stream.bad()) throw std::runtime_error(path + ": read failed");
    return std::move(content).str();
}

boost::property_tree::ptree ParseJson(const std::string& path, const std::string& text) {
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

bool IsJsonScalar(const boost::property_tree::ptree& node) {
    return node.empty();
}

bool IsJsonArray(const boost::property_tree::ptree& node) {
    if (!node.data().empty()) return false;
    for (const auto& child : node) {
        if (!child.first.empty()) return false;
    }
    return true;
}

}  // namespace Quellon::Text
