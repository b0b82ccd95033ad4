/*
 * Builds the inputs that the signing tests work on: keys, repeatable content, a small executable,
 * and signed images whose block or opened signature a test has altered. Signed images come from
 * one path: Prepare signs the content into a BlockLayout, a callback or a second signing changes
 * that layout, and Append encodes it behind the untouched content. Edits come after signing, so
 * they leave the signature as it was unless they change it themselves. The two keys are the state
 * shared between calls.
 */
#include "TestSupport.h"

#include <openssl/bn.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "BlockFormat.h"
#include "ByteSource.h"
#include "FilePass.h"
#include "OpenedBlock.h"
#include "QLSignVerify.h"
#include "Verifier.h"

namespace QLSignTest {

using namespace QLSign;

const PrivateKey& SigningKey() {
    // Loaded on the first call and kept for the rest of the process, so the returned reference
    // stays valid; if loading throws, the next call tries again.
    static const PrivateKey key = PrivateKey::Load(QLSIGN_TEST_PRIVATE_KEY);
    return key;
}

const PrivateKey& OtherKey() {
    // Generated once per process: calls within a run agree on the key, but another run gets a
    // different one.
    static const PrivateKey key = PrivateKey::Generate();
    return key;
}

Bytes Content(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    std::minstd_rand random(seed);
    // Lower-case letters and digits only: the markers need upper-case letters.
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // sizeof counts the terminating zero, so 37 - 1 leaves the 36 characters. The standard fixes
    // minstd_rand's sequence, so equal sizes and seeds give equal bytes everywhere, and a shorter
    // content is a prefix of a longer one with the same seed.
    for (auto& b : bytes)
        b = static_cast<std::uint8_t>(kAlphabet[random() % (sizeof kAlphabet - 1)]);
    return bytes;
}

void PutU32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
    // Lowest byte first: 0x12345678 is stored as 78 56 34 12. at() throws when the offset runs
    // past the end, so the vector never grows here.
    for (int i = 0; i < 4; ++i) bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t GetU32(const Bytes& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | bytes.at(offset + i);
    return value;
}

std::uint32_t CertificateEntryOffset(bool pe64) {
    // From the PE signature: 4 bytes of signature, 20 of file header, 96 (or 112 in the 64-bit
    // form) up to the data directories, then four entries of 8 bytes. That gives 152 or 168, so
    // file offset 280 or 296.
    return kLfanew + (pe64 ? 168 : 152);
}

Bytes MakeExecutable(bool pe64, std::size_t bodySize) {
    const std::size_t headerSize = 0x200;
    Bytes pe(headerSize, 0);
    pe[0] = 'M';
    pe[1] = 'Z';
    PutU32(pe, 60, kLfanew);
    pe[kLfanew] = 'P';
    pe[kLfanew + 1] = 'E';
    pe[kLfanew + 4] = 0x4C;  // machine: i386
    pe[kLfanew + 5] = 0x01;
    pe[kLfanew + 24] = 0x0B;  // optional header magic 0x10B or 0x20B
    pe[kLfanew + 25] = pe64 ? 0x02 : 0x01;
    PutU32(pe, kLfanew + 88, 0x12345678);  // a checksum that signing must leave alone
    const Bytes body = Content(bodySize, 7);
    pe.insert(pe.end(), body.begin(), body.end());
    return pe;
}

bool AddModulus(std::span<std::uint8_t, 256> value, const PublicKey& key) {
    BIGNUM* s = BN_bin2bn(value.data(), static_cast<int>(value.size()), nullptr);
    BIGNUM* n = BN_bin2bn(key.modulus.data(), static_cast<int>(key.modulus.size()), nullptr);
    const bool fits =
        s != nullptr && n != nullptr && BN_add(s, s, n) == 1 && BN_num_bytes(s) <= 256;
    // Written only once the sum is known to fit, which keeps the value intact on failure; the
    // padding keeps leading zeros, so the result fills all 256 bytes.
    if (fits) BN_bn2binpad(s, value.data(), 256);
    BN_free(s);
    BN_free(n);
    return fits;
}

Bytes Sign(const Bytes& content, const SignOptions& options) {
    return SignImage(content, SigningKey(), options);
}

ErrorCode Verify(const Bytes& image, std::span<const PublicKey> keys) {
    MemorySource source(image);
    return VerifySource(source, static_cast<std::int64_t>(image.size()), keys);
}

std::int32_t VerifyFileCode(const std::filesystem::path& path) {
    std::int32_t code = 0;
    return QLSignVerifyFile(path.wstring().c_str(), &code) == 1 ? 0 : code;
}

void Refit(BlockLayout& layout) {
    const Format::FormSizes& sizes =
        layout.form == BlockForm::Text ? Format::kText : Format::kBinary;
    const auto dataOffset =
        static_cast<std::uint32_t>(sizes.header + layout.entries.size() * sizes.entry);
    // Every entry gets the same offset, just past the table, so a test that wants an entry to
    // point elsewhere must set it after this call. Neither dataLength nor fillerAfterData is taken
    // into account.
    for (EntryLayout& entry : layout.entries) entry.dataOffset = dataOffset;
    // The text form spends two hex characters on a byte: a 256-byte signature takes 512.
    const std::size_t dataSize =
        layout.form == BlockForm::Text ? 2 * layout.data.size() : layout.data.size();
    layout.entryCount = static_cast<std::uint8_t>(layout.entries.size());
    layout.endOffset =
        static_cast<std::uint32_t>(dataOffset + dataSize + sizes.reserved + sizes.trailer);
    // Computed last because it needs the new endOffset; the verifier checks this same sum.
    layout.rangeLength = layout.preGap + layout.endOffset + 16 + layout.postGap;
}

namespace {

BlockLayout Prepare(const Bytes& content, BlockForm form) {
    MemorySource source(content);
    SignOptions options;
    options.form = form;
    options.postGap = 0;
    return PrepareSignature(source, static_cast<std::int64_t>(content.size()), SigningKey(),
                            options);
}

Bytes Append(const Bytes& content, const BlockLayout& layout) {
    Bytes image = content;
    const Bytes block = EncodeBlock(layout);
    image.insert(image.end(), block.begin(), block.end());
    return image;
}

}  // namespace

Bytes SignWithBlock(const Bytes& content, BlockForm form,
                    const std::function<void(BlockLayout&)>& edit) {
    BlockLayout layout = Prepare(content, form);
    // The signature is already in layout.data, and nothing is recomputed afterwards: an edit that
    // changes sizes must call Refit or adjust the offsets itself.
    edit(layout);
    return Append(content, layout);
}

Bytes SignWithOpenedBlock(const Bytes& content, BlockForm form,
                          const std::function<OpenedBlock(OpenedBlock)>& integer) {
    BlockLayout layout = Prepare(content, form);
    const Bytes image = Append(content, layout);

    // The digests of the signed content, as the verifier will compute them.
    MemorySource source(image);
    // The first signature serves only to make a complete image to read digests from; it is
    // replaced below.
    const VerificationReport report =
        RunFilePass(source, static_cast<std::int64_t>(image.size()), PassSettings{});
    if (!report.computed) throw std::logic_error("cannot read back the test image");
    DigestRecord digests = *report.computed;
    std::copy(Format::kTagWord.begin(), Format::kTagWord.end(), digests.tag.begin());
    const auto signature = SigningKey().Apply(integer(BuildOpenedBlock(digests)));
    // The offsets stay as Prepare set them, so the new signature must be as long as the first.
    layout.data.assign(signature.begin(), signature.end());
    return Append(content, layout);
}

Bytes ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream-buffer iterators keep whitespace bytes. A file that cannot be opened yields an empty
    // result, not an error.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace QLSignTest
