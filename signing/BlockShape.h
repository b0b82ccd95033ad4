#pragma once

#include "ErrorCodes.h"
#include "SignatureBlock.h"

namespace QLSign {

// Accepts only a block laid out as a signer lays it out. None of the block's fields is signed,
// so a block whose range or size is larger than its parts would be free space inside a signed
// file, where anything could be hidden: bytes appended after the block with rangeLength grown,
// bytes inserted inside it with endOffset grown, further entries or their data. So:
// - rangeLength = preGap + endOffset + 16 + postGap;
// - the entry table holds the signature entry alone;
// - the block holds its header, that entry, the entry's data, its reserved area and its
//   trailer, in this order, and nothing else.
// Fails with kMalformed and the cause.
Status CheckBlockShape(const SignatureBlock& block);

}  // namespace QLSign
