#pragma once

#include "ErrorCodes.h"
#include "SignatureBlock.h"

namespace QLSign {

// Accepts only a block laid out as a signer lays it out. None of the block's fields is signed,
// so a block whose range or size is larger than its parts would be free space inside a signed
// file, where anything could be hidden: bytes appended after the block with rangeLength grown,
// or bytes inserted inside it with endOffset grown. So:
// - rangeLength = preGap + endOffset + 16 + postGap;
// - the block holds its header, its entry table, its entries' data, its reserved area and its
//   trailer and nothing else: every entry's data lies between the table and the reserved area,
//   no two overlap, and together they fill that space;
// - only the signature entry holds data: the data of any other entry would be room of any
//   size that nothing reads.
// Fails with kMalformed and the cause.
Status CheckBlockShape(const SignatureBlock& block);

}  // namespace QLSign
