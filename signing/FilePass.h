#pragma once

#include <cstdint>
#include <span>

#include "ByteSource.h"
#include "ContentDigest.h"
#include "PublicKey.h"
#include "Verifier.h"

namespace QLSign {

// What the pass over a file does besides verifying, for the signer.
struct PassSettings {
    // The keys to open the signature with, in order, until one does (one RSA public operation
    // each). None: the block's signature is neither read nor opened. The signer runs the pass
    // over the file as it will be, with a placeholder signature, to check the block it is
    // about to write and digest the content in the same read.
    std::span<const PublicKey> keys;
    const PreparedKeys* preparedKeys = nullptr;  // as in VerifyOptions
    bool describeAll = false;
    // False: the pass ends once the block and the excluded ranges are read and checked, without
    // reading the content; for the signer's look at the block that --replace removes.
    bool digestContent = true;
    ContentPass content;  // the digest engine, and the sink for a copy of the bytes read
};

// The pass that Examine and the signer share; throws std::bad_alloc only.
VerificationReport RunFilePass(ByteSource& file, std::int64_t fileLength,
                               const PassSettings& settings);

}  // namespace QLSign
