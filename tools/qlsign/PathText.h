#pragma once

#include <filesystem>
#include <string>

// A path found by qlsign itself (under -r, the spool of standard input) as the text that names
// it on qlsign's command line, so that the text opens the same file again. Each platform
// implements it in its own directory: on Linux the path's own bytes; on Windows the ANSI code
// page, in which the command line arrives and from which a path is made of text. Throws
// std::runtime_error naming the path when the code page cannot hold the name.
std::string PathText(const std::filesystem::path& path);
