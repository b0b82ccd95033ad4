// The 16-lane MD5 kernel with AVX2: two groups of 8 lanes, one 256-bit vector holding the same
// word of 8 messages, worked step by step side by side. Each MD5 step waits on the one before,
// so one group leaves the vector units idle most of the time; the second group's steps fill
// those waits (measured on one CPU here: 1.71 GB/s with one group, 3.20 GB/s with two).
// Only this file's functions use AVX2 (each marked QLSIGN_AVX2), so the rest of the program
// stays within the baseline instruction set; MultiBufferMd5.cpp calls the
// kernel only when CPUID and XGETBV allow it.
#include "Md5Kernels.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

// Every function of this file, and only these, may use AVX2.
#define QLSIGN_AVX2 __attribute__((target("avx2")))

namespace QLSign::Md5Kernels {
namespace {

using V = __m256i;

// Keeps the compiler from reassociating the additions around `x`: summed before it, the terms
// that do not depend on b stay off the chain of steps, where each further addition costs 2
// cycles on AMD's Zen 5.
QLSIGN_AVX2 inline void Whole(V& x) {
    __asm__("" : "+x"(x));
}

// t + f(b, c, d) for MD5's four functions, arranged so that b, the word the step before has
// just computed, goes through as few instructions as possible: F = (b & c) | (~b & d),
// G = (b & d) + (c & ~d) (the two never share a bit), H = b ^ c ^ d, I = c ^ (b | ~d).
QLSIGN_AVX2 inline V F(V t, V b, V c, V d) {
    return _mm256_add_epi32(t, _mm256_xor_si256(d, _mm256_and_si256(b, _mm256_xor_si256(c, d))));
}
QLSIGN_AVX2 inline V G(V t, V b, V c, V d) {
    V early = _mm256_add_epi32(t, _mm256_andnot_si256(d, c));
    Whole(early);
    return _mm256_add_epi32(early, _mm256_and_si256(b, d));
}
QLSIGN_AVX2 inline V H(V t, V b, V c, V d) {
    return _mm256_add_epi32(t, _mm256_xor_si256(b, _mm256_xor_si256(c, d)));
}
// I: b | ~d = ~(d & ~b), and c ^ ~z = ~(c ^ z) = -(c ^ z) - 1; the - 1 is in the step's
// constant (MakeBroadcast), so I costs one instruction less than its formula.
QLSIGN_AVX2 inline V I(V t, V b, V c, V d) {
    return _mm256_sub_epi32(t, _mm256_xor_si256(c, _mm256_andnot_si256(b, d)));
}

// w[i] = word i of the current block of lanes `first` .. `first` + 7: two 8 x 8 transposes of
// 32-bit words, one for each half of the block.
QLSIGN_AVX2 __attribute__((always_inline)) inline void LoadTransposed(
    const std::uint8_t* const* data, std::size_t offset, V* w) {
    for (int half = 0; half < 2; ++half) {
        V r[8];
        for (int l = 0; l < 8; ++l) {
            r[l] = _mm256_loadu_si256(reinterpret_cast<const V*>(data[l] + offset + 32 * half));
        }
        V t[8];
        for (int p = 0; p < 4; ++p) {
            t[2 * p] = _mm256_unpacklo_epi32(r[2 * p], r[2 * p + 1]);
            t[2 * p + 1] = _mm256_unpackhi_epi32(r[2 * p], r[2 * p + 1]);
        }
        // u[4q + j]: in each 128-bit half k, word 4k + j of rows 4q .. 4q + 3.
        V u[8];
        for (int q = 0; q < 2; ++q) {
            u[4 * q + 0] = _mm256_unpacklo_epi64(t[4 * q], t[4 * q + 2]);
            u[4 * q + 1] = _mm256_unpackhi_epi64(t[4 * q], t[4 * q + 2]);
            u[4 * q + 2] = _mm256_unpacklo_epi64(t[4 * q + 1], t[4 * q + 3]);
            u[4 * q + 3] = _mm256_unpackhi_epi64(t[4 * q + 1], t[4 * q + 3]);
        }
        for (int j = 0; j < 4; ++j) {
            w[8 * half + j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x20);
            w[8 * half + 4 + j] = _mm256_permute2x128_si256(u[j], u[4 + j], 0x31);
        }
    }
}

// The step constants, each repeated across a vector, to be read from memory by the additions.
struct Broadcast {
    alignas(32) std::uint32_t lanes[64][8];
};
constexpr Broadcast MakeBroadcast() {
    Broadcast table{};
    for (int step = 0; step < 64; ++step) {
        // The last 16 steps (I) take one off their constant; see I above.
        const std::uint32_t constant = kConstants[step] - (step >= 48 ? 1 : 0);
        for (int lane = 0; lane < 8; ++lane) table.lanes[step][lane] = constant;
    }
    return table;
}
constexpr Broadcast kBroadcast = MakeBroadcast();

template <int kRotation>
QLSIGN_AVX2 inline V Rotate(V x) {
    if constexpr (kRotation == 16) {
        // Swapping each word's halves is one shuffle where the two shifts and an OR are two
        // steps on the chain.
        const V halves = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2,
                                          3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
        return _mm256_shuffle_epi8(x, halves);
    } else {
        return _mm256_or_si256(_mm256_slli_epi32(x, kRotation),
                               _mm256_srli_epi32(x, 32 - kRotation));
    }
}

// One MD5 step on each of the two groups, written out side by side so that the compiler keeps
// both chains in registers and interleaves them.
#define STEP(f, a, b, c, d, word, step, rotation)                                          \
    {                                                                                      \
        const V k = _mm256_load_si256(reinterpret_cast<const V*>(constants->lanes[step])); \
        V t0 = _mm256_add_epi32(a##0, _mm256_add_epi32(w0[word], k));                      \
        V t1 = _mm256_add_epi32(a##1, _mm256_add_epi32(w1[word], k));                      \
        Whole(t0);                                                                         \
        Whole(t1);                                                                         \
        a##0 = _mm256_add_epi32(b##0, Rotate<rotation>(f(t0, b##0, c##0, d##0)));          \
        a##1 = _mm256_add_epi32(b##1, Rotate<rotation>(f(t1, b##1, c##1, d##1)));          \
    }

QLSIGN_AVX2 void Compress(LaneState& state, const std::uint8_t* const* data, std::size_t blocks) {
    const Broadcast* constants = &kBroadcast;
#define LOAD(word, group) _mm256_loadu_si256(reinterpret_cast<const V*>(state[word] + 8 * group))
    V a0 = LOAD(0, 0), b0 = LOAD(1, 0), c0 = LOAD(2, 0), d0 = LOAD(3, 0);
    V a1 = LOAD(0, 1), b1 = LOAD(1, 1), c1 = LOAD(2, 1), d1 = LOAD(3, 1);
#undef LOAD
    for (std::size_t block = 0; block < blocks; ++block) {
        // Hidden from the optimiser in each block, which would otherwise build each constant in
        // a register (three instructions), or copy the whole table to the stack ahead of the
        // loop, where an addition can read it from memory for free.
        __asm__("" : "+r"(constants));
        PrefetchAhead(data, block * kBlock);
        V w0[16], w1[16];
        LoadTransposed(data, block * kBlock, w0);
        LoadTransposed(data + 8, block * kBlock, w1);
        const V sa0 = a0, sb0 = b0, sc0 = c0, sd0 = d0;
        const V sa1 = a1, sb1 = b1, sc1 = c1, sd1 = d1;
        QLSIGN_MD5_STEPS(STEP)
        a0 = _mm256_add_epi32(a0, sa0);
        b0 = _mm256_add_epi32(b0, sb0);
        c0 = _mm256_add_epi32(c0, sc0);
        d0 = _mm256_add_epi32(d0, sd0);
        a1 = _mm256_add_epi32(a1, sa1);
        b1 = _mm256_add_epi32(b1, sb1);
        c1 = _mm256_add_epi32(c1, sc1);
        d1 = _mm256_add_epi32(d1, sd1);
    }
#define STORE(word, group, value) \
    _mm256_storeu_si256(reinterpret_cast<V*>(state[word] + 8 * group), value)
    STORE(0, 0, a0);
    STORE(1, 0, b0);
    STORE(2, 0, c0);
    STORE(3, 0, d0);
    STORE(0, 1, a1);
    STORE(1, 1, b1);
    STORE(2, 1, c1);
    STORE(3, 1, d1);
#undef STORE
}

#undef STEP

}  // namespace

QLSIGN_AVX2 void Avx2(LaneState& state, const std::uint8_t* const* data, std::size_t blocks) {
    Compress(state, data, blocks);
}

}  // namespace QLSign::Md5Kernels

#endif
