#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ScanProfile.h"

namespace Quellon::Utilities::ProfileStore {

// The most profiles a store may hold. Real products hold a few dozen; the cap bounds the memory
// and time that one profile-list request can take.
inline constexpr std::size_t kMaxProfiles = 100000;

// The profiles of a store's text, in file order. `path` names the store in messages. Throws
// std::runtime_error naming the store and the line when the text is not well-formed JSON,
// nests deeper than the JSON nesting limit or holds more than kMaxProfiles elements, and naming
// the profile (counted from 1) when an element is not a profile.
//
// Reads the text in one pass, building each profile directly: a property tree of the whole
// store costs far more memory than the profiles it holds.
std::vector<ScanProfile> ParseStore(const std::string& path, std::string_view text);

}  // namespace Quellon::Utilities::ProfileStore
