#pragma once

// MD5 and SHA-256 of the same bytes in one instruction stream. MD5 is bound by the latency of
// its chain of steps, each waiting on the one before, and leaves most of the core's units idle;
// the SHA extensions' rounds run in the vector units. Interleaving a block of each lets the
// core run both at once: on one CPU of the development machine (AMD EPYC, SHA-NI), 64 MiB in
// memory took about as long as MD5 alone, against MD5 and then SHA-256. OpenSSL has no such
// combination (its stitched kernels pair AES with SHA), so it is written here; OpenSSL's own
// digests remain the reference of the tests and the path of any other CPU.

#include <cstddef>
#include <cstdint>

namespace QLSign::StitchedDigests {

inline constexpr std::size_t kBlock = 64;

// True when this CPU runs Compress (x86 with the SHA extensions, SSSE3 and SSE4.1).
bool Available();

// Compresses `blocks` consecutive 64-byte blocks at `data` into MD5's chaining words A-D
// (`md5`) and SHA-256's H0-H7 (`sha256`), the words as OpenSSL's contexts keep them. Call only
// when Available().
void Compress(std::uint32_t md5[4], std::uint32_t sha256[8], const std::uint8_t* data,
              std::size_t blocks);

}  // namespace QLSign::StitchedDigests
