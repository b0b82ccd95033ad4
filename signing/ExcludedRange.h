#pragma once

#include <cstdint>
#include <vector>

namespace QLSign {

// A byte range of the file that the signature does not cover; `end` is inclusive, so an
// empty range (a certificate table of size 0) has end == start - 1.
struct ExcludedRange {
    enum class Kind : std::uint8_t { Checksum, CertificateEntry, CertificateTable, Block };

    std::uint64_t start = 0;
    std::uint64_t end = 0;
    Kind kind = Kind::Block;

    std::uint64_t Length() const { return end + 1 - start; }
    bool operator==(const ExcludedRange&) const = default;
};

// Kept in ascending order of `start`.
using ExcludedRanges = std::vector<ExcludedRange>;

}  // namespace QLSign
