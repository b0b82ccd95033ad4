#pragma once

// The multi-buffer MD5 kernels (MultiBufferMd5.h): each runs MD5's compression function on 16
// independent messages at once, one per lane of its vectors. Only MultiBufferMd5.cpp calls
// them, and only on a CPU whose features (and whose operating system's saved state) it checked.

#include <cstddef>
#include <cstdint>

namespace QLSign::Md5Kernels {

inline constexpr std::size_t kLanes = 16;
inline constexpr std::size_t kBlock = 64;

// `state[w][lane]` is chaining word w (A, B, C, D) of each lane; `data[lane]` points at
// `blocks` consecutive 64-byte blocks of that lane's message, which are compressed into it.
using LaneState = std::uint32_t[4][kLanes];
void Avx512(LaneState& state, const std::uint8_t* const* data, std::size_t blocks);
void Avx2(LaneState& state, const std::uint8_t* const* data, std::size_t blocks);

// Asks for each lane's message `kAheadBlocks` blocks beyond `offset`: with 16 streams at once
// the hardware's prefetching alone leaves lanes waiting on the outer caches (signing_bench's
// MultiBufferMd5Speedup on one CPU of an AMD EPYC: from 5.0 to 5.5 times OpenSSL's MD5 with
// AVX2, from 6.9 to 7.4 with AVX-512). A prefetch past the end of a message reads nothing and
// cannot fault; its address is worked out as an integer, never as a pointer beyond the message.
inline constexpr std::size_t kAheadBlocks = 4;
inline void PrefetchAhead(const std::uint8_t* const* data, std::size_t offset) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        const std::uintptr_t ahead =
            reinterpret_cast<std::uintptr_t>(data[lane]) + offset + kAheadBlocks * kBlock;
        __builtin_prefetch(reinterpret_cast<const void*>(ahead));
    }
}

// MD5's step constants, floor(abs(sin(i + 1)) * 2^32).
inline constexpr std::uint32_t kConstants[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

}  // namespace QLSign::Md5Kernels

// MD5's 64 steps (RFC 1321, 3.4), for the kernels to expand with their own STEP(function, a,
// b, c, d, message word, step, rotation): a = b + ((a + function(b, c, d) + X[word] +
// kConstants[step]) <<< rotation).
// clang-format off
#define QLSIGN_MD5_STEPS(STEP) \
    STEP(F, a, b, c, d, 0, 0, 7) \
    STEP(F, d, a, b, c, 1, 1, 12) \
    STEP(F, c, d, a, b, 2, 2, 17) \
    STEP(F, b, c, d, a, 3, 3, 22) \
    STEP(F, a, b, c, d, 4, 4, 7) \
    STEP(F, d, a, b, c, 5, 5, 12) \
    STEP(F, c, d, a, b, 6, 6, 17) \
    STEP(F, b, c, d, a, 7, 7, 22) \
    STEP(F, a, b, c, d, 8, 8, 7) \
    STEP(F, d, a, b, c, 9, 9, 12) \
    STEP(F, c, d, a, b, 10, 10, 17) \
    STEP(F, b, c, d, a, 11, 11, 22) \
    STEP(F, a, b, c, d, 12, 12, 7) \
    STEP(F, d, a, b, c, 13, 13, 12) \
    STEP(F, c, d, a, b, 14, 14, 17) \
    STEP(F, b, c, d, a, 15, 15, 22) \
    STEP(G, a, b, c, d, 1, 16, 5) \
    STEP(G, d, a, b, c, 6, 17, 9) \
    STEP(G, c, d, a, b, 11, 18, 14) \
    STEP(G, b, c, d, a, 0, 19, 20) \
    STEP(G, a, b, c, d, 5, 20, 5) \
    STEP(G, d, a, b, c, 10, 21, 9) \
    STEP(G, c, d, a, b, 15, 22, 14) \
    STEP(G, b, c, d, a, 4, 23, 20) \
    STEP(G, a, b, c, d, 9, 24, 5) \
    STEP(G, d, a, b, c, 14, 25, 9) \
    STEP(G, c, d, a, b, 3, 26, 14) \
    STEP(G, b, c, d, a, 8, 27, 20) \
    STEP(G, a, b, c, d, 13, 28, 5) \
    STEP(G, d, a, b, c, 2, 29, 9) \
    STEP(G, c, d, a, b, 7, 30, 14) \
    STEP(G, b, c, d, a, 12, 31, 20) \
    STEP(H, a, b, c, d, 5, 32, 4) \
    STEP(H, d, a, b, c, 8, 33, 11) \
    STEP(H, c, d, a, b, 11, 34, 16) \
    STEP(H, b, c, d, a, 14, 35, 23) \
    STEP(H, a, b, c, d, 1, 36, 4) \
    STEP(H, d, a, b, c, 4, 37, 11) \
    STEP(H, c, d, a, b, 7, 38, 16) \
    STEP(H, b, c, d, a, 10, 39, 23) \
    STEP(H, a, b, c, d, 13, 40, 4) \
    STEP(H, d, a, b, c, 0, 41, 11) \
    STEP(H, c, d, a, b, 3, 42, 16) \
    STEP(H, b, c, d, a, 6, 43, 23) \
    STEP(H, a, b, c, d, 9, 44, 4) \
    STEP(H, d, a, b, c, 12, 45, 11) \
    STEP(H, c, d, a, b, 15, 46, 16) \
    STEP(H, b, c, d, a, 2, 47, 23) \
    STEP(I, a, b, c, d, 0, 48, 6) \
    STEP(I, d, a, b, c, 7, 49, 10) \
    STEP(I, c, d, a, b, 14, 50, 15) \
    STEP(I, b, c, d, a, 5, 51, 21) \
    STEP(I, a, b, c, d, 12, 52, 6) \
    STEP(I, d, a, b, c, 3, 53, 10) \
    STEP(I, c, d, a, b, 10, 54, 15) \
    STEP(I, b, c, d, a, 1, 55, 21) \
    STEP(I, a, b, c, d, 8, 56, 6) \
    STEP(I, d, a, b, c, 15, 57, 10) \
    STEP(I, c, d, a, b, 6, 58, 15) \
    STEP(I, b, c, d, a, 13, 59, 21) \
    STEP(I, a, b, c, d, 4, 60, 6) \
    STEP(I, d, a, b, c, 11, 61, 10) \
    STEP(I, c, d, a, b, 2, 62, 15) \
    STEP(I, b, c, d, a, 9, 63, 21)
// clang-format on
