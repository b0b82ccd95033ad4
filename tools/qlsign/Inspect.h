#pragma once

#include <filesystem>
#include <ostream>

// Prints what a reader sees in the file's signature block; false when there is no usable block.
bool InspectFile(const std::filesystem::path& path, std::ostream& out);
