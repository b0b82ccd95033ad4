#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// A path as the text that the tools take on their command line and print. On Linux that is
// the path's own bytes; on Windows its UTF-8 form: the tools read their command line as UTF-16
// and keep each word as UTF-8, so that any name Windows accepts can be given and printed.
// Not std::filesystem::path's own conversion from narrow text, which on Windows reads the ANSI
// code page. PathFromText(PathText(p)) is p again.

// Throws std::runtime_error naming the text when it names no path here (on Windows: text that
// is not UTF-8, as a --files-from list can hold).
std::filesystem::path PathFromText(std::string_view text);

// Throws std::runtime_error naming the path when it has no such text (on Windows: a name
// holding a surrogate that is not half of a pair).
std::string PathText(const std::filesystem::path& path);
