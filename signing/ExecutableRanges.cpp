/*
 * Finds the parts of an executable that its signature leaves out by following the DOS header to
 * the optional header, whose magic decides where the certificate entry lies. The ranges are
 * collected as the file states them; whether they fit the file, keep their order and stay apart is
 * left to CheckExcludedRanges.
 */
#include "ExecutableRanges.h"

#include <array>
#include <new>

#include "LittleEndian.h"

namespace QLSign {

Status ProbeExecutableRanges(ByteSource& file, ExcludedRanges& ranges) {
    ranges.clear();
    std::array<std::uint8_t, 64> dosHeader{};
    if (!file.SeekTo(0) || !file.ReadExactly(dosHeader.data(), dosHeader.size())) {
        return {kExecutableHeader, "the file is shorter than the 64 bytes of an executable header"};
    }
    // Not a failure: a file of another type simply has no header fields to exclude, and ranges
    // stays empty.
    if (dosHeader[0] != 'M' || dosHeader[1] != 'Z') return kNoError;

    // e_lfanew comes from the file: everything derived from it stays in 64 bits, and SeekTo
    // refuses what the file cannot be addressed at.
    const std::int64_t lfanew = ReadU32(dosHeader.data() + Pe::kLfanewOffset);
    std::array<std::uint8_t, 4> magic{};
    if (!file.SeekTo(lfanew + Pe::kOptionalHeader) ||
        !file.ReadExactly(magic.data(), magic.size())) {
        return {kExecutableHeader, "e_lfanew points the optional header outside the file"};
    }
    // Only the 32-bit magic is recognised; anything else is read with the 64-bit layout.
    const std::int64_t entryOffset =
        lfanew +
        (ReadU16(magic.data()) == Pe::kMagic32 ? Pe::kCertificateEntry32 : Pe::kCertificateEntry64);
    std::array<std::uint8_t, 8> entry{};
    if (!file.SeekTo(entryOffset) || !file.ReadExactly(entry.data(), entry.size())) {
        return {kExecutableHeader, "the certificate-table directory entry lies outside the file"};
    }
    // Unlike the other data directories, this one holds a file offset and not a virtual address,
    // so it is used without conversion.
    const std::uint64_t tableOffset = ReadU32(entry.data());
    const std::uint64_t tableSize = ReadU32(entry.data() + 4);

    try {
        const auto checksum = static_cast<std::uint64_t>(lfanew + Pe::kChecksum);
        // Ends are inclusive, so the four-byte checksum ends at start + 3 and the eight-byte entry
        // below at start + 7.
        ranges.push_back({checksum, checksum + 3, ExcludedRange::Kind::Checksum});
        const auto entryStart = static_cast<std::uint64_t>(entryOffset);
        ranges.push_back({entryStart, entryStart + 7, ExcludedRange::Kind::CertificateEntry});
        // Offset 0 means there is no table. A table of size 0 at another offset is kept as an
        // empty range: offset 4096 gives an end of 4095.
        if (tableOffset != 0) {
            ranges.push_back(
                {tableOffset, tableOffset + tableSize - 1, ExcludedRange::Kind::CertificateTable});
        }
    } catch (const std::bad_alloc&) {
        // Drops whatever was added before the failure, so the caller never sees a partial set.
        ranges.clear();
        return {kExecutableHeader, "out of memory probing the executable header"};
    }
    return kNoError;
}

}  // namespace QLSign
