/*
 * Lays out the bytes that get signed in one zeroed block: the record's fields go to their fixed
 * offsets, then an MD5 over the leading bytes follows them. The define must precede the OpenSSL
 * header, which marks MD5 as deprecated.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "OpenedBlock.h"

#include <openssl/md5.h>

#include <cstring>

#include "LittleEndian.h"

namespace QLSign {

OpenedBlock BuildOpenedBlock(const DigestRecord& payload, std::uint32_t payloadLength) {
    OpenedBlock block{};
    std::uint8_t* p = block.data();
    std::memcpy(p, payload.tag.data(), payload.tag.size());
    WriteU64(p + Format::kSignedLengthOffset, payload.signedLength);
    std::memcpy(p + Format::kHeadMd5Offset, payload.headMd5.data(), payload.headMd5.size());
    std::memcpy(p + Format::kContentMd5Offset, payload.contentMd5.data(),
                payload.contentMd5.size());
    std::memcpy(p + Format::kContentSha256Offset, payload.contentSha256.data(),
                payload.contentSha256.size());
    std::memcpy(p + Format::kReserved1Offset, payload.reserved1.data(), payload.reserved1.size());
    std::memcpy(p + Format::kReserved2Offset, payload.reserved2.data(), payload.reserved2.size());
    WriteU32(p + Format::kPayloadLengthOffset, payloadLength);
    if (payloadLength <= Format::kMaxPayloadLength) {
        // Runs last because it hashes the fields written above. A length of 100 puts the result at
        // 112; 96 stays 96.
        MD5(p, payloadLength, p + (payloadLength + 15u) / 16u * 16u);
    }
    return block;
}

}  // namespace QLSign
