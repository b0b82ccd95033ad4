// Valid signed files with bytes changed: the input picks one of the signed images and lists
// edits (set or flip a byte, counted from the start or the end, or cut the file short). An
// edited file may still verify only when every signed byte kept its place: changes are
// allowed in the block's region at the end, whose fields the signature cannot cover (a gap of
// up to 32 bytes in front of the block included), and in the executable header's checksum and
// certificate entry. A file that verifies with any other byte changed is a forgery.

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ByteSource.h"
#include "KeyFiles.h"
#include "SignedImages.h"
#include "Verifier.h"

namespace {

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const auto& fixture = Images();
    const auto& image = fixture.images[data[0] % fixture.images.size()];
    std::vector<std::uint8_t> bytes = image.bytes;

    for (std::size_t at = 1; at + 4 <= size; at += 4) {
        const std::uint8_t flags = data[at];
        const std::size_t distance = data[at + 1] | (std::size_t{data[at + 2]} << 8);
        if (bytes.empty()) break;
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
    return 0;
}
