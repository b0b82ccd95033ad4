#pragma once

#include <cstdint>

namespace QLSign {
class ByteSource;
}

// Verifies the QLSign signature of the file at `path` (NUL-terminated wide text) against the
// built-in public key. Returns 1 when the file verified, 0 otherwise; then `*errorCode`
// (when not null) receives the QLSign error code. Never throws; safe on several threads.
std::int16_t QLSignVerifyFile(const wchar_t* path, std::int32_t* errorCode);

// The same for a file that the caller holds open, read through `contents`, whose length is
// `length`: what is checked is exactly what the caller reads from it afterwards.
std::int16_t QLSignVerifySource(QLSign::ByteSource& contents, std::int64_t length,
                                std::int32_t* errorCode);
