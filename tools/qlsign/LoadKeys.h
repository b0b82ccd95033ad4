#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KeyFiles.h"
#include "PublicKey.h"

// The key named by --public-key, or the built-in key when none is named. Throws
// QLSign::KeyError for a key that cannot be used.
QLSign::PublicKey KeyToCheckAgainst(const std::optional<std::string>& publicKeyFile);

// The keys named by each --public-key, in order, or the built-in key when none is named.
std::vector<QLSign::PublicKey> KeysToCheckAgainst(const std::vector<std::string>& publicKeyFiles);
