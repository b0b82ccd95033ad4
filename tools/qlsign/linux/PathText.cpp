/*
 * Gives a path's text as its native bytes, without any conversion.
 */
#include "PathText.h"

std::string PathText(const std::filesystem::path& path) {
    return path.string();
}
