// OpenSSL's MD5_CTX is the one public form of its MD5 state; the low-level interface is
// deprecated in OpenSSL 3 but shipped, and runs at the speed of EVP's.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "MultiBufferMd5.h"

#include <openssl/md5.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "Md5Kernels.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace QLSign {
namespace {

// Hashes messages with MD5 either one at a time through OpenSSL or sixteen side by side through
// the vector kernels, and moves a message between the two forms. CPU detection runs first and
// decides which kernel a set of lanes may use. The lanes then cycle through Start, Feed, Run and
// TakeOut, and Md5Many drives that cycle for a whole batch. A stream and a lane hold the same
// things, chaining words, a byte count and the bytes of an unfinished block, so a message can
// change sides at any point. The kernels write straight into the lanes' state array, so the lane
// counts must agree.
static_assert(Md5Lanes::kLanes == Md5Kernels::kLanes);

#if defined(__x86_64__) || defined(__i386__)

// XCR0, the register state the operating system saves on a context switch; read only once
// CPUID said that XGETBV exists (OSXSAVE).
std::uint64_t SavedState() {
    std::uint32_t low = 0, high = 0;
    // ECX = 0 selects XCR0, and the result comes back split over EDX:EAX. Without OSXSAVE this
    // instruction faults.
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return (std::uint64_t{high} << 32) | low;
}

// Combines CPU and operating system support: a flag is set only if both the instructions and the
// saving of their registers were found.
struct CpuPaths {
    bool avx2 = false;
    bool avx512 = false;
};

CpuPaths DetectPaths() {
    CpuPaths paths;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return paths;
    const bool osxsave = (ecx & (1u << 27)) != 0;
    const bool avx = (ecx & (1u << 28)) != 0;
    if (!osxsave || !avx) return paths;
    const std::uint64_t saved = SavedState();
    // SSE and AVX state (bits 1, 2); opmask, the upper halves of ZMM0-15 and ZMM16-31 (5-7).
    const bool ymmSaved = (saved & 0x6) == 0x6;
    // 0xE6 is the 0x6 of the line above plus bits 5 to 7 (0xE0), so ZMM support here implies YMM
    // support.
    const bool zmmSaved = (saved & 0xE6) == 0xE6;
    // Overwrites the registers of leaf 1, whose flags have to be read out before this call.
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return paths;
    const bool avx2 = (ebx & (1u << 5)) != 0;
    const bool avx512f = (ebx & (1u << 16)) != 0;
    const bool avx512bw = (ebx & (1u << 30)) != 0;
    const bool avx512vl = (ebx & (1u << 31)) != 0;
    paths.avx2 = ymmSaved && avx2;
    paths.avx512 = zmmSaved && avx512f && avx512bw && avx512vl;
    return paths;
}

const CpuPaths& Paths() {
    // Detection runs once, on the first call; initialization of a local static is thread-safe, so
    // concurrent first callers are fine.
    static const CpuPaths paths = DetectPaths();
    return paths;
}

#else

// Other architectures report neither kernel, which leaves kScalar as the only available path.
struct CpuPaths {
    bool avx2 = false;
    bool avx512 = false;
};
const CpuPaths& Paths() {
    static const CpuPaths none;
    return none;
}

#endif

// Rebuilds an OpenSSL context from the stored parts. The pending count isn't stored separately, as
// it follows from the total: 70 bytes give a bit length of 560 in Nl, 0 in Nh, and 6 pending bytes
// to copy.
void ToContext(const std::array<std::uint32_t, 4>& state, std::uint64_t bytes,
               const std::uint8_t* pending, MD5_CTX& context) {
    MD5_Init(&context);
    context.A = state[0];
    context.B = state[1];
    context.C = state[2];
    context.D = state[3];
    // The bit length's low and high words, as MD5_Update keeps them.
    context.Nl = static_cast<MD5_LONG>(bytes << 3);
    context.Nh = static_cast<MD5_LONG>(bytes >> 29);
    context.num = static_cast<unsigned>(bytes % 64);
    std::memcpy(context.data, pending, context.num);
}

// One block into one lane's chaining words, through OpenSSL's compression function: with no
// bytes pending, MD5_Update of exactly one block compresses it and keeps nothing.
void CompressOne(std::uint32_t (&state)[4][Md5Lanes::kLanes], std::size_t lane,
                 const std::uint8_t* block) {
    MD5_CTX context;
    // Sets the pending count to zero, which the single-block update relies on. The length this
    // context counts is dropped, since the lane keeps its own in bytes_.
    MD5_Init(&context);
    context.A = state[0][lane];
    context.B = state[1][lane];
    context.C = state[2][lane];
    context.D = state[3][lane];
    MD5_Update(&context, block, 64);
    state[0][lane] = context.A;
    state[1][lane] = context.B;
    state[2][lane] = context.C;
    state[3][lane] = context.D;
}

}  // namespace

bool Md5PathAvailable(Md5Path path) noexcept {
    switch (path) {
        case Md5Path::kScalar:
            return true;
        case Md5Path::kAvx2:
            return Paths().avx2;
        case Md5Path::kAvx512:
            return Paths().avx512;
    }
    return false;
}

Md5Path BestMd5Path() noexcept {
    if (Md5PathAvailable(Md5Path::kAvx512)) return Md5Path::kAvx512;
    if (Md5PathAvailable(Md5Path::kAvx2)) return Md5Path::kAvx2;
    return Md5Path::kScalar;
}

const char* Md5PathName(Md5Path path) noexcept {
    switch (path) {
        case Md5Path::kScalar:
            return "scalar";
        case Md5Path::kAvx2:
            return "AVX2";
        case Md5Path::kAvx512:
            return "AVX-512";
    }
    return "?";
}

void Md5Stream::Update(const std::uint8_t* data, std::size_t size) noexcept {
    if (size == 0) return;
    MD5_CTX context;
    // Needs the byte count from before this call, so bytes_ grows only after the update.
    ToContext(state_, bytes_, pending_.data(), context);
    MD5_Update(&context, data, size);
    state_ = {context.A, context.B, context.C, context.D};
    bytes_ += size;
    std::memcpy(pending_.data(), context.data, context.num);
}

Md5Digest Md5Stream::Finish() noexcept {
    MD5_CTX context;
    ToContext(state_, bytes_, pending_.data(), context);
    Md5Digest digest{};
    MD5_Final(digest.data(), &context);
    *this = Md5Stream{};
    return digest;
}

// Rejecting unavailable paths here lets Run call a kernel without checking the CPU again.
Md5Lanes::Md5Lanes(Md5Path path) : path_(path), state_{} {
    if (path == Md5Path::kScalar || !Md5PathAvailable(path)) {
        throw std::invalid_argument(std::string("no multi-buffer MD5 with ") + Md5PathName(path) +
                                    " on this CPU");
    }
}

// Leaves the lane busy with no whole blocks, and so Hungry and ready for Feed. The whole pending
// buffer is copied, but only its first bytes_ % 64 bytes count.
void Md5Lanes::Start(std::size_t lane, const Md5Stream& from) {
    for (int w = 0; w < 4; ++w) state_[w][lane] = from.state_[w];
    bytes_[lane] = from.bytes_;
    blocks_[lane] = 0;
    data_[lane] = nullptr;
    tail_[lane] = from.pending_;
    busy_[lane] = true;
}

// Completes a partial block first, then records whole blocks in place and copies the remainder.
// With 10 bytes in the tail and 200 fed, 54 fill the block, which is compressed at once; of the
// other 146, two blocks stay at the caller's address and 18 bytes go to the tail.
void Md5Lanes::Feed(std::size_t lane, const std::uint8_t* data, std::size_t size) {
    std::size_t tail = static_cast<std::size_t>(bytes_[lane] % 64);
    if (tail != 0 && size != 0) {
        const std::size_t take = std::min(64 - tail, size);
        std::memcpy(tail_[lane].data() + tail, data, take);
        data += take;
        size -= take;
        bytes_[lane] += take;
        if (tail + take == 64) CompressOne(state_, lane, tail_[lane].data());
    }
    if (size == 0) return;
    blocks_[lane] = size / 64;
    data_[lane] = data;
    std::memcpy(tail_[lane].data(), data + 64 * blocks_[lane], size % 64);
    bytes_[lane] += size;
}

// Rewinds the count to what the lane has compressed, then replays the rest through OpenSSL. With
// 200 bytes fed and 2 blocks waiting, the tail is 8 and the stream starts at 64, then takes 128
// and 8 bytes to reach 200 again.
Md5Stream Md5Lanes::TakeOut(std::size_t lane) {
    Md5Stream stream;
    for (int w = 0; w < 4; ++w) stream.state_[w] = state_[w][lane];
    const std::size_t tail = static_cast<std::size_t>(bytes_[lane] % 64);
    stream.bytes_ = bytes_[lane] - 64 * blocks_[lane] - tail;
    stream.Update(data_[lane], 64 * blocks_[lane]);
    stream.Update(tail_[lane].data(), tail);
    blocks_[lane] = 0;
    busy_[lane] = false;
    return stream;
}

void Md5Lanes::Run() {
    std::size_t blocks = 0;
    const std::uint8_t* any = nullptr;
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        if (!busy_[lane]) continue;
        if (blocks_[lane] == 0) return;
        // The shortest busy lane sets the length of the run: with 10, 7 and 30 blocks waiting, 7
        // are compressed and 3, 0 and 23 remain.
        blocks = any == nullptr ? blocks_[lane] : std::min(blocks, blocks_[lane]);
        any = data_[lane];
    }
    if (any == nullptr) return;
    // An empty lane reads a busy lane's bytes; what it computes is thrown away at its Start.
    const std::uint8_t* data[kLanes];
    // The borrowed pointer has at least `blocks` blocks behind it, because that count is the
    // minimum over the busy lanes.
    for (std::size_t lane = 0; lane < kLanes; ++lane) data[lane] = busy_[lane] ? data_[lane] : any;
    if (path_ == Md5Path::kAvx512) {
        Md5Kernels::Avx512(state_, data, blocks);
    } else {
        Md5Kernels::Avx2(state_, data, blocks);
    }
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        if (!busy_[lane]) continue;
        data_[lane] += 64 * blocks;
        blocks_[lane] -= blocks;
    }
}

void Md5Many(Md5Path path, std::span<const std::span<const std::uint8_t>> messages,
             std::span<Md5Digest> digests, const Md5BatchSettings& settings) {
    if (digests.size() < messages.size())
        throw std::invalid_argument("fewer digests than messages");
    const auto scalar = [&](std::size_t i) {
        Md5Stream stream;
        stream.Update(messages[i].data(), messages[i].size());
        digests[i] = stream.Finish();
    };
    if (path == Md5Path::kScalar) {
        for (std::size_t i = 0; i < messages.size(); ++i) scalar(i);
        return;
    }
    Md5Lanes lanes(path);
    std::array<std::size_t, Md5Lanes::kLanes> held{};  // which message each busy lane has
    std::size_t next = 0;
    std::size_t busy = 0;
    for (;;) {
        for (std::size_t lane = 0; lane < Md5Lanes::kLanes; ++lane) {
            // A Hungry lane has its full message behind it here, since Feed got it in one piece;
            // only the tail and padding are left for OpenSSL.
            if (lanes.Busy(lane) && lanes.Hungry(lane)) {
                digests[held[lane]] = lanes.TakeOut(lane).Finish();
                --busy;
            }
            // Loops because short messages are hashed on the spot without occupying the lane,
            // which then tries the next one.
            while (!lanes.Busy(lane) && next < messages.size()) {
                const std::size_t i = next++;
                if (messages[i].size() / 64 < settings.minimumBlocks) {
                    scalar(i);
                    continue;
                }
                lanes.Start(lane);
                lanes.Feed(lane, messages[i].data(), messages[i].size());
                held[lane] = i;
                ++busy;
            }
        }
        // Empty lanes keep pulling until the messages run out, so no busy lane means that all
        // digests are written.
        if (busy == 0) return;
        if (next == messages.size() && busy < settings.minimumLanes) {
            // Too few messages left to fill the vectors: the rest of each in OpenSSL's MD5.
            for (std::size_t lane = 0; lane < Md5Lanes::kLanes; ++lane) {
                if (lanes.Busy(lane)) digests[held[lane]] = lanes.TakeOut(lane).Finish();
            }
            return;
        }
        lanes.Run();
    }
}

}  // namespace QLSign
