#pragma once

#include <cstdint>

#include "ByteSource.h"
#include "ErrorCodes.h"
#include "SignatureBlock.h"

namespace QLSign {

// Finds the last signature block whose end marker lies in the search window at the end of the
// file and parses it, in either form. `blockTotal` receives the distance from the block start
// to the end of the file. Fails with kOutOfResources, kNoBlock, kMalformed or kReadFailed.
Status FindSignatureBlock(ByteSource& file, std::int64_t fileLength, SignatureBlock& block,
                          std::uint64_t& blockTotal);

}  // namespace QLSign
