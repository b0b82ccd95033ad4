// The 16-lane MD5 kernel with AVX-512 (F, VL, BW): one 512-bit vector holds the same word of 16
// messages. Only this file's functions use AVX-512 (each marked QLSIGN_AVX512), so the rest of
// the program stays within the baseline instruction set and runs on any CPU;
// MultiBufferMd5.cpp calls the kernel only when CPUID and XGETBV allow it.
#include "Md5Kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

// GCC 12's AVX-512 intrinsics start their unmasked forms from _mm512_undefined_epi32(), a
// variable initialised from itself, which -Wmaybe-uninitialized reports at every use.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Every function of this file, and only these, may use AVX-512.
#define QLSIGN_AVX512 __attribute__((target("avx512f,avx512vl,avx512bw")))

namespace QLSign::Md5Kernels {
namespace {

using V = __m512i;

// MD5's four functions, each one three-input logic instruction: F = b ? c : d,
// G = d ? b : c, H = b ^ c ^ d, I = c ^ (b | ~d).
QLSIGN_AVX512 inline V F(V b, V c, V d) {
    return _mm512_ternarylogic_epi32(b, c, d, 0xCA);
}
QLSIGN_AVX512 inline V G(V b, V c, V d) {
    return _mm512_ternarylogic_epi32(d, b, c, 0xCA);
}
QLSIGN_AVX512 inline V H(V b, V c, V d) {
    return _mm512_ternarylogic_epi32(b, c, d, 0x96);
}
QLSIGN_AVX512 inline V I(V b, V c, V d) {
    return _mm512_ternarylogic_epi32(b, c, d, 0x39);
}

// w[i] = word i of the current block of each of the 16 lanes: a 16 x 16 transpose of 32-bit
// words in four rounds of shuffles.
QLSIGN_AVX512 inline void LoadTransposed(const std::uint8_t* const* data, std::size_t offset,
                                         V* w) {
    V r[16];
    for (int l = 0; l < 16; ++l) r[l] = _mm512_loadu_si512(data[l] + offset);
    V t[16];
    for (int p = 0; p < 8; ++p) {
        t[2 * p] = _mm512_unpacklo_epi32(r[2 * p], r[2 * p + 1]);
        t[2 * p + 1] = _mm512_unpackhi_epi32(r[2 * p], r[2 * p + 1]);
    }
    // u[4q + j]: in each 128-bit part k, word 4k + j of rows 4q .. 4q + 3.
    V u[16];
    for (int q = 0; q < 4; ++q) {
        u[4 * q + 0] = _mm512_unpacklo_epi64(t[4 * q], t[4 * q + 2]);
        u[4 * q + 1] = _mm512_unpackhi_epi64(t[4 * q], t[4 * q + 2]);
        u[4 * q + 2] = _mm512_unpacklo_epi64(t[4 * q + 1], t[4 * q + 3]);
        u[4 * q + 3] = _mm512_unpackhi_epi64(t[4 * q + 1], t[4 * q + 3]);
    }
    for (int j = 0; j < 4; ++j) {
        const V v0 = _mm512_shuffle_i32x4(u[j], u[4 + j], 0x44);
        const V v1 = _mm512_shuffle_i32x4(u[j], u[4 + j], 0xEE);
        const V v2 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0x44);
        const V v3 = _mm512_shuffle_i32x4(u[8 + j], u[12 + j], 0xEE);
        w[j] = _mm512_shuffle_i32x4(v0, v2, 0x88);
        w[4 + j] = _mm512_shuffle_i32x4(v0, v2, 0xDD);
        w[8 + j] = _mm512_shuffle_i32x4(v1, v3, 0x88);
        w[12 + j] = _mm512_shuffle_i32x4(v1, v3, 0xDD);
    }
}

}  // namespace

QLSIGN_AVX512 void Avx512(LaneState& state, const std::uint8_t* const* data, std::size_t blocks) {
    V a = _mm512_loadu_si512(state[0]);
    V b = _mm512_loadu_si512(state[1]);
    V c = _mm512_loadu_si512(state[2]);
    V d = _mm512_loadu_si512(state[3]);
    for (std::size_t block = 0; block < blocks; ++block) {
        PrefetchAhead(data, block * kBlock);
        V w[16];
        LoadTransposed(data, block * kBlock, w);
        const V a0 = a, b0 = b, c0 = c, d0 = d;
// The sum that does not depend on b, the word the step before has just computed, is made
// whole before f(b, c, d) joins it: the compiler would otherwise reassociate the additions and
// put two of them after f, each a further 2 cycles on the chain of steps on AMD's Zen 5.
#define STEP(f, a, b, c, d, word, step, rotation)                                                 \
    {                                                                                             \
        V t = _mm512_add_epi32(                                                                   \
            a, _mm512_add_epi32(w[word], _mm512_set1_epi32(static_cast<int>(kConstants[step])))); \
        __asm__("" : "+v"(t));                                                                    \
        a = _mm512_add_epi32(b, _mm512_rol_epi32(_mm512_add_epi32(t, f(b, c, d)), rotation));     \
    }
        QLSIGN_MD5_STEPS(STEP)
#undef STEP
        a = _mm512_add_epi32(a, a0);
        b = _mm512_add_epi32(b, b0);
        c = _mm512_add_epi32(c, c0);
        d = _mm512_add_epi32(d, d0);
    }
    _mm512_storeu_si512(state[0], a);
    _mm512_storeu_si512(state[1], b);
    _mm512_storeu_si512(state[2], c);
    _mm512_storeu_si512(state[3], d);
}

}  // namespace QLSign::Md5Kernels

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif
