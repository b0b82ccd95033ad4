#pragma once

#include <string>
#include <vector>

#include "ScanProfile.h"

namespace Quellon::Utilities::ProfileStore {

// The product's profile store is `<product directory>/profiles.json`: a UTF-8 JSON array of
// objects with "name", "description", "file" (strings), "type" and "excluded" (integers,
// "excluded" 0 when absent); other members are ignored.

// The profiles of the store at `path` (UTF-8), in file order. A missing file holds none;
// a malformed one throws std::runtime_error naming the file, the profile (counted from 1) and
// the fault.
std::vector<ScanProfile> Read(const std::string& path);

// Appends `profile` to the store at `path` (creating it when missing), keeping every byte of
// the existing text, and replaces the file atomically. A malformed store is refused with
// std::runtime_error and left as it is.
void Append(const std::string& path, const ScanProfile& profile);

// The store's path for a product directory.
std::string PathFor(const std::wstring& productDirectory);

}  // namespace Quellon::Utilities::ProfileStore
