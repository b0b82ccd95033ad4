#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Layout constants of the signature block, shared by the reader and the signer.
namespace QLSign::Format {

inline constexpr std::string_view kStartMarker = "QLCS4F3A4200C37O";
inline constexpr std::string_view kEndMarker = "62F3AB0132FQLCSE";
inline constexpr std::size_t kMarkerSize = 16;
inline constexpr std::string_view kTagWord = "QLSIGN";

// The end marker must lie within this many bytes of the end of the file. 656536, not 65536:
// every reader of the format must agree on which files carry a findable block.
inline constexpr std::size_t kSearchWindow = 656536;

inline constexpr std::uint32_t kMaxGap = 32;
inline constexpr std::size_t kSignatureSize = 256;
inline constexpr std::size_t kModulusSize = 256;
inline constexpr std::size_t kExponentSize = 4;

// An end marker nearer than this to the start of the search window has no room for a
// trailer in front of it (the text trailer's size; the binary form is held to it as well).
inline constexpr std::size_t kMinEndMarkerPosition = 21;

struct FormSizes {
    char letter;
    std::size_t header;
    std::size_t entry;
    std::size_t trailer;
    std::size_t reserved;  // the unused area between the data and the trailer
};
inline constexpr FormSizes kBinary{'B', 39, 20, 11, 12};
inline constexpr FormSizes kText{'T', 62, 39, 21, 24};

// Offsets in the opened signature (the 256-byte block that the public key yields).
inline constexpr std::size_t kPayloadSize = 174;
inline constexpr std::size_t kPayloadLengthOffset = 240;
inline constexpr std::size_t kMaxPayloadLength = kSignatureSize - 32;
inline constexpr std::size_t kSignedLengthOffset = 6;
inline constexpr std::size_t kHeadMd5Offset = 14;
inline constexpr std::size_t kContentMd5Offset = 30;
inline constexpr std::size_t kContentSha256Offset = 46;
inline constexpr std::size_t kReserved1Offset = 78;
inline constexpr std::size_t kReserved2Offset = 110;

// headMd5 covers the signed bytes that lie within this much of the start of the file.
inline constexpr std::uint64_t kHeadSize = 4096;

}  // namespace QLSign::Format
