#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ProfileStoreParser.h"
#include "ScanProfile.h"

namespace Quellon::Utilities::ProfileStore {

// The product's profile store is `<product directory>/profiles.json`: a UTF-8 JSON array of
// objects with "name", "description", "file" (strings), "type" and "excluded" (integers,
// "excluded" 0 when absent); other members are ignored.

// The largest store that is read, in bytes. With kMaxProfiles (ProfileStoreParser.h) it bounds
// what one profile-list request costs; both lie far above any real product's store.
inline constexpr std::uint64_t kMaxStoreBytes = 16 * 1024 * 1024;

// The profiles of the store at `path` (UTF-8), in file order. A missing file holds none;
// a malformed one throws std::runtime_error naming the file, the profile (counted from 1) and
// the fault, as does a store larger than kMaxStoreBytes, holding more than kMaxProfiles
// profiles or nesting deeper than the JSON nesting limit.
std::vector<ScanProfile> Read(const std::string& path);

// Appends `profile` to the store at `path` (creating it when missing), keeping every byte of
// the existing text, and replaces the file atomically. A malformed store is refused with
// std::runtime_error and left as it is, as is a store that already holds kMaxProfiles profiles
// or would grow past kMaxStoreBytes.
void Append(const std::string& path, const ScanProfile& profile);

// The store's path for a product directory.
std::string PathFor(const std::wstring& productDirectory);

}  // namespace Quellon::Utilities::ProfileStore
