#include "StitchedDigests.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>

#include <bit>
#include <cstring>

#include "Md5Kernels.h"
#endif

namespace QLSign::StitchedDigests {

#if defined(__x86_64__) || defined(__i386__)
namespace {

#define QLSIGN_STITCHED_TARGET __attribute__((target("sha,ssse3,sse4.1"), always_inline)) inline

bool Detect() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    const bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

// SHA-256's round constants (FIPS 180-4, 4.2.2).
alignas(16) constexpr std::uint32_t kSha256Constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// MD5's four functions, each added to `sum`, which holds what of the step does not wait on the
// step before (x, the newest word). G's two halves never share a set bit, so each is added on
// its own and the half that does not wait on x is added first: one operation fewer on the
// chain that sets MD5's pace.
std::uint32_t F(std::uint32_t sum, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return sum + (z ^ (x & (y ^ z)));
}
std::uint32_t G(std::uint32_t sum, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return (sum + (y & ~z)) + (x & z);
}
std::uint32_t H(std::uint32_t sum, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return sum + (x ^ y ^ z);
}
std::uint32_t I(std::uint32_t sum, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    return sum + (y ^ (x | ~z));
}

// SHA-256's message words and working state for one block: state0 holds A, B, E, F and state1
// C, D, G, H, the order the SHA extensions' rounds take.
struct ShaBlock {
    __m128i state0, state1;
    __m128i message[4];
};

// Rounds 4 * Group to 4 * Group + 3 of SHA-256 on the block at `data`, with the message
// schedule that the later rounds need.
template <int Group>
QLSIGN_STITCHED_TARGET void ShaRounds(ShaBlock& s, const std::uint8_t* data) {
    constexpr int kNow = Group % 4;
    __m128i& now = s.message[kNow];
    if constexpr (Group < 4) {
        const __m128i order = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
        now = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * Group)),
                               order);
    }
    __m128i words = _mm_add_epi32(
        now, _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256Constants + 4 * Group)));
    s.state1 = _mm_sha256rnds2_epu32(s.state1, s.state0, words);
    if constexpr (Group >= 3 && Group <= 14) {
        __m128i& next = s.message[(Group + 1) % 4];
        const __m128i shifted = _mm_alignr_epi8(now, s.message[(Group + 3) % 4], 4);
        next = _mm_sha256msg2_epu32(_mm_add_epi32(next, shifted), now);
    }
    words = _mm_shuffle_epi32(words, 0x0E);
    s.state0 = _mm_sha256rnds2_epu32(s.state0, s.state1, words);
    if constexpr (Group >= 1 && Group <= 12) {
        __m128i& earlier = s.message[(Group + 3) % 4];
        earlier = _mm_sha256msg1_epu32(earlier, now);
    }
}

// A 32-bit Windows caller may enter with the stack aligned to 4 bytes only, where the vectors
// this spills need 16.
#if defined(__i386__)
#define QLSIGN_ALIGNED_ENTRY __attribute__((force_align_arg_pointer))
#else
#define QLSIGN_ALIGNED_ENTRY
#endif

QLSIGN_ALIGNED_ENTRY __attribute__((target("sha,ssse3,sse4.1"))) void CompressBlocks(
    std::uint32_t md5[4], std::uint32_t sha256[8], const std::uint8_t* data, std::size_t blocks) {
    std::uint32_t a = md5[0], b = md5[1], c = md5[2], d = md5[3];
    // H0-H7 as A, B, E, F and C, D, G, H.
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sha256 + 4));
    const __m128i cdab = _mm_shuffle_epi32(low, 0xB1);
    const __m128i efgh = _mm_shuffle_epi32(high, 0x1B);
    ShaBlock s;
    s.state0 = _mm_alignr_epi8(cdab, efgh, 8);
    s.state1 = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; blocks > 0; --blocks, data += kBlock) {
        std::uint32_t x[16];
        std::memcpy(x, data, sizeof x);  // MD5's words are little-endian, as x86's are
        const std::uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
        const __m128i state0 = s.state0, state1 = s.state1;
        // Each group of four MD5 steps carries four SHA-256 rounds between its second and third.
#define QLSIGN_STITCHED_STEP(f, a, b, c, d, word, step, rotation)                        \
    a = b + std::rotl(f(a + x[word] + Md5Kernels::kConstants[step], b, c, d), rotation); \
    if constexpr ((step) % 4 == 1) ShaRounds<(step) / 4>(s, data);
        QLSIGN_MD5_STEPS(QLSIGN_STITCHED_STEP)
#undef QLSIGN_STITCHED_STEP
        a += a0;
        b += b0;
        c += c0;
        d += d0;
        s.state0 = _mm_add_epi32(s.state0, state0);
        s.state1 = _mm_add_epi32(s.state1, state1);
    }
    md5[0] = a;
    md5[1] = b;
    md5[2] = c;
    md5[3] = d;
    const __m128i feba = _mm_shuffle_epi32(s.state0, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(s.state1, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sha256), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sha256 + 4), _mm_alignr_epi8(dchg, feba, 8));
}

}  // namespace

bool Available() {
    static const bool available = Detect();
    return available;
}

void Compress(std::uint32_t md5[4], std::uint32_t sha256[8], const std::uint8_t* data,
              std::size_t blocks) {
    CompressBlocks(md5, sha256, data, blocks);
}

#else

bool Available() {
    return false;
}

void Compress(std::uint32_t*, std::uint32_t*, const std::uint8_t*, std::size_t) {}

#endif

}  // namespace QLSign::StitchedDigests
