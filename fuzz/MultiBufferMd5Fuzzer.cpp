// The multi-buffer MD5 on arbitrary batches against OpenSSL's MD5, on every path this CPU has,
// and the content digests (MD5 and SHA-256 in one stream where the CPU can) against OpenSSL's.
// The input is a batch: its first byte sets how short a message must be to skip the lanes and
// how few busy lanes send the rest to OpenSSL; then, while bytes last, two bytes give the next
// message's length and the message follows (cut short at the end of the input). A second pass
// feeds the same messages to the lanes, and each to the content digests, in pieces whose sizes
// come from the input.
#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "ContentDigest.h"
#include "DigestRecord.h"
#include "MultiBufferMd5.h"

namespace {

using namespace QLSign;

Md5Digest Reference(std::span<const std::uint8_t> bytes) {
    Md5Digest digest{};
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_md5(), nullptr);
    return digest;
}

void Check(bool good) {
    if (!good) std::abort();
}

// One message through the content digests in pieces of the sizes in `sizes`, in turn; one
// object serves every message, as a worker's does file after file.
void ContentPieces(ContentDigests& digests, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> sizes, std::size_t& turn) {
    for (std::size_t fed = 0; fed < message.size();) {
        const std::size_t want = sizes.empty() ? 64 : 1 + sizes[turn++ % sizes.size()] * 5;
        const std::size_t size = std::min(want, message.size() - fed);
        digests.Update(message.data() + fed, size);
        fed += size;
    }
    DigestRecord record;
    digests.Finish(record);
    Check(record.contentMd5 == Reference(message));
    std::array<std::uint8_t, 32> sha256{};
    EVP_Digest(message.data(), message.size(), sha256.data(), nullptr, EVP_sha256(), nullptr);
    Check(record.contentSha256 == sha256);
}

// Each message fed in pieces of the sizes in `sizes`, in turn, one message per lane.
void Pieces(Md5Path path, const std::vector<std::span<const std::uint8_t>>& messages,
            std::span<const std::uint8_t> sizes) {
    Md5Lanes lanes(path);
    const std::size_t count = std::min(messages.size(), Md5Lanes::kLanes);
    std::vector<std::size_t> fed(count, 0);
    std::vector<bool> ended(count, false);
    std::size_t turn = 0, left = count;
    for (std::size_t lane = 0; lane < count; ++lane) lanes.Start(lane);
    while (left != 0) {
        for (std::size_t lane = 0; lane < count; ++lane) {
            if (ended[lane] || !lanes.Hungry(lane)) continue;
            if (fed[lane] == messages[lane].size()) {
                Check(lanes.TakeOut(lane).Finish() == Reference(messages[lane]));
                ended[lane] = true;
                --left;
                continue;
            }
            const std::size_t want = sizes.empty() ? 64 : 1 + sizes[turn++ % sizes.size()] * 3;
            const std::size_t size = std::min(want, messages[lane].size() - fed[lane]);
            lanes.Feed(lane, messages[lane].data() + fed[lane], size);
            fed[lane] += size;
        }
        lanes.Run();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Md5BatchSettings settings{static_cast<std::size_t>(data[0] & 7),
                                    static_cast<std::size_t>(data[0] >> 3)};
    std::vector<std::span<const std::uint8_t>> messages;
    std::size_t at = 1;
    while (at + 2 <= size) {
        const std::size_t length = data[at] | (std::size_t{data[at + 1]} << 8);
        at += 2;
        const std::size_t taken = std::min(length, size - at);
        messages.emplace_back(data + at, taken);
        at += taken;
    }
    for (const Md5Path path : {Md5Path::kScalar, Md5Path::kAvx2, Md5Path::kAvx512}) {
        if (!Md5PathAvailable(path)) continue;
        std::vector<Md5Digest> digests(messages.size());
        Md5Many(path, messages, digests, settings);
        for (std::size_t i = 0; i < messages.size(); ++i)
            Check(digests[i] == Reference(messages[i]));
        if (path != Md5Path::kScalar)
            Pieces(path, messages, std::span(data, size).first(std::min<std::size_t>(size, 16)));
    }
    ContentDigests digests;
    std::size_t turn = 0;
    for (const auto& message : messages)
        ContentPieces(digests, message,
                      std::span(data, size).first(std::min<std::size_t>(size, 16)), turn);
    return 0;
}
