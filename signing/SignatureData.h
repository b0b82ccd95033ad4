#pragma once

#include <array>
#include <cstdint>

#include "BlockFormat.h"
#include "ByteSource.h"
#include "ErrorCodes.h"
#include "SignatureBlock.h"

namespace QLSign {

using Signature = std::array<std::uint8_t, Format::kSignatureSize>;

// The first entry of kind 3 in table order, which must carry the letter "P". Fails with
// kMissingInput (empty table), kNoSignatureEntry or kMalformed.
Status SelectSignatureEntry(const SignatureBlock& block, const SignatureEntry*& entry);

// Reads the entry's 256-byte signature value from the file, decoding the text form's hex
// pairs. Fails with kMalformed (not 256 bytes long), kOutOfResources (the seek to the data
// failed) or kReadFailed.
Status ReadSignature(ByteSource& file, std::int64_t fileLength, const SignatureBlock& block,
                     std::uint64_t blockTotal, const SignatureEntry& entry, Signature& signature);

}  // namespace QLSign
