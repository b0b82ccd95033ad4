#pragma once

#include <cstdint>

// Verifies the QLSign signature of the file at `path` (NUL-terminated wide text) against the
// built-in public key. Returns 1 when the file verified, 0 otherwise; then `*errorCode`
// (when not null) receives the QLSign error code. Never throws; safe on several threads.
std::int16_t QLSignVerifyFile(const wchar_t* path, std::int32_t* errorCode);
