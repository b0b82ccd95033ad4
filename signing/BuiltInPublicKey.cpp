#include "PublicKey.h"

namespace QLSign {
namespace {

// Generated from the configured public keys' PEM files.
#include "BuiltInPublicKey.inc"

}  // namespace

std::span<const PublicKey> BuiltInPublicKeys() {
    return kBuiltInPublicKeys;
}

}  // namespace QLSign
