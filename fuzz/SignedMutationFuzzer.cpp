// Valid signed files with bytes changed: the input picks one of the signed images and lists
// edits (set or flip a byte, counted from the start or the end, cut the file short, or grow a
// field of the block and make room for it). An edited file may still verify only when every
// signed byte kept its place and no room was made: changes are allowed in the block's region
// at the end, whose fields the signature cannot cover (a gap of up to 32 bytes in front of the
// block included), and in the executable header's checksum and certificate entry; the file
// may grow only by what the two gaps can take (32 bytes each) and the certificate table. A
// file that verifies with any other byte changed, or with more room, is a forgery.

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "BlockFormat.h"
#include "ByteSource.h"
#include "ExecutableRanges.h"
#include "KeyFiles.h"
#include "LittleEndian.h"
#include "SignedImages.h"
#include "Verifier.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Fixture {
    QLSign::PrivateKey key = QLSign::PrivateKey::Load(QLSIGN_FUZZ_PRIVATE_KEY);
    QLSign::PublicKey publicKey = key.Public();
    std::vector<FuzzInput::SignedImage> images = FuzzInput::MakeSignedImages(key);
};

const Fixture& Images() {
    static const Fixture fixture;
    return fixture;
}

constexpr std::uint64_t kMaxGap = 32;

bool MayChange(const FuzzInput::SignedImage& image, std::uint64_t position) {
    if (position + kMaxGap >= image.rangeStart) return true;
    for (const auto& [start, end] : image.headerFields) {
        if (position >= start && position < end) return true;
    }
    return false;
}

// The certificate table's size as the file's directory entry declares it, 0 without one.
std::uint64_t CertificateTableSize(const FuzzInput::SignedImage& image, const Bytes& bytes) {
    if (image.headerFields.size() < 2) return 0;
    const std::uint64_t entry = image.headerFields[1].first;
    if (entry + 8 > bytes.size()) return 0;
    return QLSign::ReadU32(bytes.data() + entry) == 0 ? 0
                                                      : QLSign::ReadU32(bytes.data() + entry + 4);
}

// Where the last block lies in `bytes`, as the reader finds it.
struct BlockAt {
    std::size_t start = 0;  // the start marker
    std::size_t end = 0;    // the end marker
    bool text = false;
};

bool FindBlock(const Bytes& bytes, BlockAt& at) {
    const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::size_t end = all.rfind(QLSign::Format::kEndMarker);
    if (end == std::string_view::npos || end < 1) return false;
    const std::size_t start = all.rfind(QLSign::Format::kStartMarker, end);
    if (start == std::string_view::npos) return false;
    at = {start, end, bytes[end - 1] == 'T'};
    const std::size_t trailer = at.text ? 21 : 11;
    return end >= start + 62 + trailer;
}

std::uint32_t GetField(const Bytes& bytes, std::size_t at, bool text) {
    if (!text) return QLSign::ReadU32(bytes.data() + at);
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const char c = static_cast<char>(bytes[at + i]);
        const std::uint32_t digit = c >= 'A' ? static_cast<std::uint32_t>(c - 'A' + 10)
                                             : static_cast<std::uint32_t>(c - '0');
        value = (value << 4) | (digit & 0xF);
    }
    return value;
}

void AddToField(Bytes& bytes, std::size_t at, bool text, std::uint32_t delta) {
    const std::uint32_t value = GetField(bytes, at, text) + delta;
    if (!text) {
        QLSign::WriteU32(bytes.data() + at, value);
        return;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[at + i] =
            static_cast<std::uint8_t>("0123456789ABCDEF"[(value >> (28 - 4 * i)) & 0xF]);
    }
}

// Grows one of the block's size fields by `delta` and inserts `delta` bytes where the grown
// field makes room for them, keeping the other fields in step as an attacker would.
void GrowField(Bytes& bytes, unsigned field, std::uint32_t delta) {
    BlockAt at;
    if (!FindBlock(bytes, at)) return;
    const bool t = at.text;
    const std::size_t preGap = at.start + (t ? 18 : 17);
    const std::size_t rangeLength = at.start + (t ? 28 : 22);
    const std::size_t dataOffset = at.start + (t ? 62 + 4 : 39 + 2);
    const std::size_t dataLength = at.start + (t ? 62 + 14 : 39 + 7);
    const std::size_t endOffset = at.end - (t ? 21 : 11);
    const std::size_t postGap = at.end - (t ? 11 : 6);
    const std::size_t reserved = endOffset - (t ? 24 : 12);
    const Bytes room(delta, '#');
    // A field edited before may point anywhere; room is made only inside the file.
    auto insert = [&](std::uint64_t where) {
        if (where > bytes.size()) return;
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(where), room.begin(), room.end());
    };
    // Fields before the insertion point are patched first, so their offsets still hold.
    switch (field % 6) {
        case 0:  // preGap, room in front of the block
            AddToField(bytes, preGap, t, delta);
            AddToField(bytes, rangeLength, t, delta);
            insert(at.start);
            break;
        case 1:  // rangeLength alone, room after the block
            AddToField(bytes, rangeLength, t, delta);
            bytes.insert(bytes.end(), room.begin(), room.end());
            break;
        case 2:  // endOffset, room inside the block
            AddToField(bytes, rangeLength, t, delta);
            AddToField(bytes, endOffset, t, delta);
            insert(reserved);
            break;
        case 3:  // postGap, room after the end marker
            AddToField(bytes, rangeLength, t, delta);
            AddToField(bytes, postGap, t, delta);
            insert(at.end + QLSign::Format::kMarkerSize);
            break;
        case 4:  // the signature's dataOffset, room in front of its data
            AddToField(bytes, rangeLength, t, delta);
            AddToField(bytes, dataOffset, t, delta);
            AddToField(bytes, endOffset, t, delta);
            insert(at.start + std::uint64_t{GetField(bytes, dataOffset, t)} - delta);
            break;
        default:  // the signature's dataLength, room after its data
            AddToField(bytes, rangeLength, t, delta);
            AddToField(bytes, dataLength, t, delta);
            AddToField(bytes, endOffset, t, delta);
            insert(reserved);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const auto& fixture = Images();
    const auto& image = fixture.images[data[0] % fixture.images.size()];
    Bytes bytes = image.bytes;

    int grown = 0;
    for (std::size_t at = 1; at + 4 <= size; at += 4) {
        const std::uint8_t flags = data[at];
        const std::size_t distance = data[at + 1] | (std::size_t{data[at + 2]} << 8);
        if (bytes.empty()) break;
        if (flags & 8) {
            // A few edits of up to 4 KiB of room each, so that a run stays fast; a field that
            // makes room at all is the fault, whatever its size.
            if (++grown <= 4) {
                GrowField(bytes, data[at + 3], static_cast<std::uint32_t>(distance % 4096 + 1));
            }
            continue;
        }
        const std::size_t position =
            (flags & 1) ? bytes.size() - 1 - distance % bytes.size() : distance % bytes.size();
        if (flags & 4) {
            bytes.resize(position);
        } else if (flags & 2) {
            bytes[position] ^= data[at + 3];
        } else {
            bytes[position] = data[at + 3];
        }
    }

    QLSign::MemorySource source(bytes);
    const auto code =
        QLSign::VerifySource(source, static_cast<std::int64_t>(bytes.size()), fixture.publicKey);
    if (code != QLSign::kNoError) return 0;

    if (bytes.size() < image.rangeStart) {
        std::fprintf(stderr, "a signed image cut into its content still verifies (%zu bytes)\n",
                     bytes.size());
        std::abort();
    }
    for (std::uint64_t i = 0; i < image.rangeStart; ++i) {
        if (bytes[i] != image.bytes[i] && !MayChange(image, i)) {
            std::fprintf(stderr, "image \"%s\" verifies with signed byte %llu changed\n",
                         image.name.c_str(), static_cast<unsigned long long>(i));
            std::abort();
        }
    }
    const std::uint64_t room = bytes.size() - CertificateTableSize(image, bytes);
    const std::uint64_t originalRoom =
        image.bytes.size() - CertificateTableSize(image, image.bytes);
    if (room > originalRoom + 2 * kMaxGap) {
        std::fprintf(stderr, "image \"%s\" verifies grown by %llu bytes\n", image.name.c_str(),
                     static_cast<unsigned long long>(room - originalRoom));
        std::abort();
    }
    return 0;
}
