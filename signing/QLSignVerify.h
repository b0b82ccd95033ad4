#pragma once

#include <cstdint>

#include "digest/ContentDigest.h"

namespace QLSign {
class ByteSource;

// Where QLSignVerifyWhileCopying puts its copy: every byte of the file in order (Write), then
// Seal makes the copy final and gives a source over it, or null when it cannot.
class SealingCopy : public ByteSink {
  public:
    virtual ByteSource* Seal() = 0;
};
}  // namespace QLSign

// Verifies the QLSign signature of the file at `path` (NUL-terminated wide text) against the
// built-in public key. Returns 1 when the file verified, 0 otherwise; then `*errorCode`
// (when not null) receives the QLSign error code. Never throws; safe on several threads.
std::int16_t QLSignVerifyFile(const wchar_t* path, std::int32_t* errorCode);

// The same for a file that the caller holds open, read through `contents`, whose length is
// `length`: what is checked is exactly what the caller reads from it afterwards.
std::int16_t QLSignVerifySource(QLSign::ByteSource& contents, std::int64_t length,
                                std::int32_t* errorCode);

// Verifies the file read through `contents`, of `length` bytes, against the built-in public key
// while copying it to `copy`, so that each byte is read once. The block, the signature and the
// excluded ranges are checked first through `contents`, and a file that fails there, or whose
// signed length is not the one its signature names, is refused before anything is written to
// `copy`. Then every byte of the file goes to `copy` in file order, the signed ones digested as
// they pass; the copy is sealed, and its own block must name the same ranges and vouch for the
// digests of exactly what was copied. So what verifies is the sealed copy, whatever the file
// holds by then. Returns 1 when it verified, 0 otherwise with the QLSign error code in
// `*errorCode` (when not null). Never throws.
std::int16_t QLSignVerifyWhileCopying(QLSign::ByteSource& contents, std::int64_t length,
                                      QLSign::SealingCopy& copy, std::int32_t* errorCode);
