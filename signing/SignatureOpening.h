#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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

// Keys made ready once for opening many signatures, as the signing tool does: each key's
// Montgomery form (its modulus's inverse and R^2 mod N, a long division) is worked out when
// they are made instead of at every opening, which saves about a quarter of each one, and so is
// R^e mod N, with which an opening takes Montgomery products alone. Open gives what
// OpenSignature gives with the same key, and may be called from several threads at once.
class PreparedKeys {
  public:
    explicit PreparedKeys(std::span<const PublicKey> keys);  // throws std::bad_alloc
    ~PreparedKeys();
    PreparedKeys(const PreparedKeys&) = delete;
    PreparedKeys& operator=(const PreparedKeys&) = delete;

    // Whether these are the keys it was made from, in the same order.
    bool Holds(std::span<const PublicKey> keys) const;
    // OpenSignature with the key at `index`.
    Status Open(const std::array<std::uint8_t, 256>& signature, std::size_t index,
                OpenedBlock& opened) const;

  private:
    struct Key;
    std::vector<std::unique_ptr<const Key>> keys_;
};

// Checks the opened block (payload length, inner MD5, tag word) and copies its payload fields
// into `expected`. Fails with kMalformed.
Status ReadPayload(const OpenedBlock& opened, DigestRecord& expected);

}  // namespace QLSign
