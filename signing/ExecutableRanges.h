#pragma once

#include "ByteSource.h"
#include "ErrorCodes.h"
#include "ExcludedRange.h"

namespace QLSign {

// PE/COFF offsets the probe relies on, relative to e_lfanew.
namespace Pe {
inline constexpr std::int64_t kLfanewOffset = 60;
inline constexpr std::int64_t kOptionalHeader = 24;
inline constexpr std::int64_t kChecksum = 88;
inline constexpr std::int64_t kCertificateEntry32 = 152;
inline constexpr std::int64_t kCertificateEntry64 = 168;
inline constexpr std::uint16_t kMagic32 = 0x10B;
}  // namespace Pe

// The ranges a Windows executable's header keeps out of the signed content: the checksum
// field and the certificate-table directory entry, which Authenticode signing rewrites, and
// the certificate table itself when there is one. A file that does not start with "MZ"
// contributes none. Fails with kExecutableHeader when the header cannot be read.
Status ProbeExecutableRanges(ByteSource& file, ExcludedRanges& ranges);

}  // namespace QLSign
