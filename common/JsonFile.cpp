#include "JsonFile.h"

#include <boost/property_tree/json_parser.hpp>
#include <sstream>
#include <stdexcept>

namespace Quellon::Text {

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
