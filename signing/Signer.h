#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "BlockLayout.h"
#include "ByteSource.h"
#include "KeyFiles.h"

namespace QLSign {

// Why a file could not be signed, described for the person running the tool.
class SigningError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct SignOptions {
    BlockForm form = BlockForm::Binary;
    std::uint32_t preGap = 0;
    // Unset: 0, or for a Windows executable whatever makes the signed file's length a multiple
    // of 8, where Authenticode tools start their certificate table; padding in front of the
    // table would otherwise fall into the signed content.
    std::optional<std::uint32_t> postGap;
    // A file that already carries a certificate table is refused: its Authenticode signature
    // would no longer match once a block follows it. Tests set this to build such files.
    bool allowCertificateTable = false;
};

// Works out the block to append to `original` (of `length` bytes): its ranges as the verifier
// will see them in the signed file, the digests of the signed content and the signature.
BlockLayout PrepareSignature(ByteSource& original, std::int64_t length, const PrivateKey& key,
                             const SignOptions& options);

// Returns `image` with a signature block appended. Checks the result with the key's public half.
std::vector<std::uint8_t> SignImage(std::span<const std::uint8_t> image, const PrivateKey& key,
                                    const SignOptions& options);

// Signs the file `input` into `output` (which may be the same file). The output is written
// under a temporary name, checked with the key's public half and renamed into place, so a
// failure never leaves a half-written file; it keeps the input's permissions.
void SignFile(const std::filesystem::path& input, const std::filesystem::path& output,
              const PrivateKey& key, const SignOptions& options);

}  // namespace QLSign
