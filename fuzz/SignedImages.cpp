/*
 * Builds the seed files in memory: patterned content is signed with the caller's key, and the
 * executable is then altered in places its signature leaves out. Each image keeps the length of
 * its content as rangeStart, because the excluded range begins right after the content. Before the
 * list is returned, every image must verify against the public half of the same key, so a broken
 * seed raises an exception instead of reaching a fuzzer.
 */
#include "SignedImages.h"

#include <stdexcept>

#include "ByteSource.h"
#include "ExecutableRanges.h"
#include "LittleEndian.h"
#include "Signer.h"
#include "Verifier.h"

namespace FuzzInput {
namespace {

// The pattern is fixed, so the content is the same in each run: 7, 138, then 2 * 131 + 7 = 269,
// cut to 13.
std::vector<std::uint8_t> Content(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return bytes;
}

// Little-endian, so 0x12345678 is stored as 78 56 34 12. The four bytes must already exist in the
// vector.
void PutU32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

SignedImage Sign(std::string name, std::vector<std::uint8_t> content, const QLSign::PrivateKey& key,
                 QLSign::SignOptions options) {
    SignedImage image;
    image.name = std::move(name);
    image.rangeStart = content.size();
    image.bytes = QLSign::SignImage(content, key, options);
    return image;
}

// A 32-bit executable header: "MZ", e_lfanew 64, the optional header's 32-bit magic; no
// certificate table yet.
std::vector<std::uint8_t> Executable(std::size_t size) {
    auto bytes = Content(size);
    const std::uint32_t lfanew = 64;
    bytes[0] = 'M';
    bytes[1] = 'Z';
    PutU32(bytes, QLSign::Pe::kLfanewOffset, lfanew);
    bytes[lfanew + QLSign::Pe::kOptionalHeader] = 0x0B;
    bytes[lfanew + QLSign::Pe::kOptionalHeader + 1] = 0x01;
    // Clears the pattern bytes left by Content, which would otherwise read as a table's offset and
    // size.
    PutU32(bytes, lfanew + QLSign::Pe::kCertificateEntry32, 0);
    PutU32(bytes, lfanew + QLSign::Pe::kCertificateEntry32 + 4, 0);
    return bytes;
}

}  // namespace

// SignedMutationFuzzer picks an image by its index in this list, so reordering changes what a
// stored input means: with four images, a first byte of 6 picks index 2.
std::vector<SignedImage> MakeSignedImages(const QLSign::PrivateKey& key) {
    using QLSign::BlockForm;
    std::vector<SignedImage> images;
    images.push_back(Sign("binary", Content(300), key, {}));
    images.push_back(Sign("text-with-gaps", Content(200), key,
                          {.form = BlockForm::Text, .preGap = 32, .postGap = 32}));
    images.push_back(Sign("binary-with-gaps", Content(100), key,
                          {.form = BlockForm::Binary, .preGap = 7, .postGap = 32}));

    // Authenticode appends its certificate table after the block and records it in the
    // header's directory entry, which, like the checksum, the signature leaves out.
    auto executable = Sign("executable", Executable(400), key, {});
    const std::uint32_t lfanew = 64;
    const std::uint64_t entry = lfanew + QLSign::Pe::kCertificateEntry32;
    const std::uint32_t tableSize = 48;
    // The table's offset is the file size before the table is added, so it must be taken ahead of
    // the resize below.
    PutU32(executable.bytes, entry, static_cast<std::uint32_t>(executable.bytes.size()));
    PutU32(executable.bytes, entry + 4, tableSize);
    PutU32(executable.bytes, lfanew + QLSign::Pe::kChecksum, 0x12345678);
    executable.bytes.resize(executable.bytes.size() + tableSize, 0xA5);
    // The order counts: SignedMutationFuzzer reads the certificate entry from index 1.
    executable.headerFields = {{lfanew + QLSign::Pe::kChecksum, lfanew + QLSign::Pe::kChecksum + 4},
                               {entry, entry + 8}};
    images.push_back(std::move(executable));

    for (const auto& image : images) {
        QLSign::MemorySource source(image.bytes);
        if (QLSign::VerifySource(source, static_cast<std::int64_t>(image.bytes.size()),
                                 key.Public()) != QLSign::kNoError) {
            throw std::logic_error("seed image \"" + image.name + "\" does not verify");
        }
    }
    return images;
}

}  // namespace FuzzInput
