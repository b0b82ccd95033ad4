#pragma once

#include <cstdint>
#include <filesystem>

#include "ByteSource.h"
#include "ErrorCodes.h"
#include "PublicKey.h"

namespace QLSign {

// Verifies an opened file (or an image of one) against `key`: kNoError when its signature
// block vouches for exactly its present contents, else the reason. Never throws.
ErrorCode VerifySource(ByteSource& file, std::int64_t fileLength, const PublicKey& key) noexcept;

// Opens the file at `path` and verifies it; the file is closed before returning. QLSignVerifyFile
// is this with the built-in key; other keys are for the signing tool and tests.
ErrorCode VerifyFile(const wchar_t* path, const PublicKey& key) noexcept;
ErrorCode VerifyFile(const std::filesystem::path& path, const PublicKey& key) noexcept;

}  // namespace QLSign
