#include "PublicKey.h"

namespace QLSign {
namespace {

// Generated from the configured public key's PEM file.
#include "BuiltInPublicKey.inc"

}  // namespace

const PublicKey& BuiltInPublicKey() {
    return kBuiltInPublicKey;
}

}  // namespace QLSign
