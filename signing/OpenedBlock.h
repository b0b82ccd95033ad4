#pragma once

#include <cstdint>

#include "BlockFormat.h"
#include "DigestRecord.h"
#include "SignatureOpening.h"

namespace QLSign {

// The 256 bytes a signature opens to: the payload fields of `payload` (its tag included), the
// MD5 of the first `payloadLength` bytes at the next multiple of 16, and `payloadLength`
// itself; zeros elsewhere. A length above the format's limit is written without the MD5.
OpenedBlock BuildOpenedBlock(const DigestRecord& payload,
                             std::uint32_t payloadLength = Format::kPayloadSize);

}  // namespace QLSign
