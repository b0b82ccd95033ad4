#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "BlockLayout.h"
#include "ErrorCodes.h"
#include "KeyFiles.h"
#include "PublicKey.h"
#include "SignatureOpening.h"
#include "Signer.h"
#include "TempDirectory.h"

namespace QLSignTest {

using Bytes = std::vector<std::uint8_t>;

// The configured key pair (the development pair unless the build says otherwise).
const QLSign::PrivateKey& SigningKey();
// A key the verifier does not trust.
const QLSign::PrivateKey& OtherKey();

// Deterministic filler that contains no marker text.
Bytes Content(std::size_t size, std::uint32_t seed = 1);

// A minimal Windows executable: DOS header, "PE" header with a 32- or 64-bit optional header,
// and `bodySize` bytes of section data; no certificate table.
inline constexpr std::uint32_t kLfanew = 0x80;
Bytes MakeExecutable(bool pe64, std::size_t bodySize = 4096);
// The offset of the certificate-table directory entry in MakeExecutable's header.
std::uint32_t CertificateEntryOffset(bool pe64);
void PutU32(Bytes& bytes, std::size_t offset, std::uint32_t value);
std::uint32_t GetU32(const Bytes& bytes, std::size_t offset);

Bytes Sign(const Bytes& content, const QLSign::SignOptions& options = {});

// Adds the key's modulus to a 256-byte big-endian signature value: S + N, which plain arithmetic
// opens to the same block as S. False, leaving it unchanged, when the sum does not fit.
bool AddModulus(std::span<std::uint8_t, 256> value, const QLSign::PublicKey& key);

// Verifies an image in memory against `keys`.
QLSign::ErrorCode Verify(const Bytes& image,
                         std::span<const QLSign::PublicKey> keys = QLSign::BuiltInPublicKeys());
inline QLSign::ErrorCode Verify(const Bytes& image, const QLSign::PublicKey& key) {
    return Verify(image, std::span(&key, 1));
}

// Verifies the file at `path` as the product does, with QLSignVerifyFile: 0 when it verified,
// else the QLSign error code.
std::int32_t VerifyFileCode(const std::filesystem::path& path);

// Makes a block's offsets and lengths agree again after its entries, data or gaps changed.
void Refit(QLSign::BlockLayout& layout);

// Signs `content` correctly, lets `edit` change the block, and appends the edited block.
Bytes SignWithBlock(const Bytes& content, QLSign::BlockForm form,
                    const std::function<void(QLSign::BlockLayout&)>& edit);

// Signs `content` with the RSA input that `integer` makes of the correct opened block, so a
// test can damage the opened block or change how its integer is laid out.
Bytes SignWithOpenedBlock(const Bytes& content, QLSign::BlockForm form,
                          const std::function<QLSign::OpenedBlock(QLSign::OpenedBlock)>& integer);

Bytes ReadAll(const std::filesystem::path& path);

}  // namespace QLSignTest
