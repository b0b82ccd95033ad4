#pragma once

#include <optional>
#include <string>

#include "KeyFiles.h"
#include "PublicKey.h"

// The key named by --public-key, or the built-in key when none is named. Throws
// QLSign::KeyError for a key that cannot be used.
QLSign::PublicKey KeyToCheckAgainst(const std::optional<std::string>& publicKeyFile);
