#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "KeyFiles.h"

// Small signed files, made with the project's signer, that the signature fuzzers start from:
// plain files in both block forms with and without gaps, and a Windows executable whose
// Authenticode certificate table follows the block.
namespace FuzzInput {

struct SignedImage {
    std::string name;
    std::vector<std::uint8_t> bytes;
    // Where the block's excluded range begins; every byte before it, except the executable
    // header's checksum and certificate entry, is signed content.
    std::uint64_t rangeStart = 0;
    // The executable header's checksum field and certificate-table entry, [start, end).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> headerFields;
};

std::vector<SignedImage> MakeSignedImages(const QLSign::PrivateKey& key);

}  // namespace FuzzInput
