#pragma once

#include <array>
#include <cstdint>

#include "DigestRecord.h"
#include "ErrorCodes.h"
#include "PublicKey.h"

namespace QLSign {

using OpenedBlock = std::array<std::uint8_t, 256>;

// Applies the public key to the signature value: M = S^e mod N, written without leading zero
// bytes at the start of a zeroed 256-byte block. This is a raw RSA operation: the format has
// no PKCS #1 padding, its integrity check is the MD5 inside the opened block. A value S that
// is not below N is refused (kMalformed): no signer makes one, and S + N would otherwise open
// to the same block as S, a second valid signature for every signed file. Fails otherwise
// only with kOutOfResources.
Status OpenSignature(const std::array<std::uint8_t, 256>& signature, const PublicKey& key,
                     OpenedBlock& opened);

// Checks the opened block (payload length, inner MD5, tag word) and copies its payload fields
// into `expected`. Fails with kMalformed.
Status ReadPayload(const OpenedBlock& opened, DigestRecord& expected);

}  // namespace QLSign
