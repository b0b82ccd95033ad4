#pragma once

#include <cstdint>

namespace Quellon::Utilities {

// The kind of a scan profile. The product defines the values 0 to 17; any other 32-bit value
// may still arrive from the profile store and must be carried unchanged.
enum EProfileType : std::int32_t {};

}  // namespace Quellon::Utilities
