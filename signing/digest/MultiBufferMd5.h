#pragma once

// MD5 of many independent messages at once, one per lane of the CPU's vectors: 16 lanes with
// AVX-512, two interleaved groups of 8 with AVX2, OpenSSL's MD5 where the CPU has neither.
//
// Written here because no well-kept library offers plain multi-buffer MD5: Debian's
// libipsec-mb has only HMAC-MD5, and isa-l's crypto part is not packaged. Measured on one CPU
// of an AMD EPYC with AVX2 and AVX-512, 16 messages of 64 KiB: OpenSSL's MD5 0.67-0.71 GB/s,
// AVX2 with two groups of 8 lanes 3.9-4.0 GB/s, AVX-512 with 16 lanes 5.7-5.8 GB/s (AVX2 with
// one group was 1.71 GB/s where two were 3.20). bench/signing has the benchmark.
//
// Both kernels are bound by the chain of steps, not by the number of vector units: on that CPU
// a vector instruction's result is ready 2 cycles after it starts, and each step puts 4 of them
// on the chain with AVX-512 (ternary logic, add, rotate, add) and 4 to 6 with AVX2, where the
// terms that do not wait on the step before are summed off the chain.
//
// Each message runs in one lane from start to end, or leaves its lane as an Md5Stream and goes
// on in OpenSSL's MD5: what a lane computes is exactly MD5 of the bytes it was fed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace QLSign {

enum class Md5Path { kScalar, kAvx2, kAvx512 };

// Whether this CPU has the instructions and the operating system saves their registers
// (CPUID and XGETBV); kScalar always.
bool Md5PathAvailable(Md5Path path) noexcept;
// The fastest path available: AVX-512, else AVX2, else scalar.
Md5Path BestMd5Path() noexcept;
const char* Md5PathName(Md5Path path) noexcept;

using Md5Digest = std::array<std::uint8_t, 16>;

// A message under way in OpenSSL's MD5, which can also be moved into a lane and out again.
class Md5Stream {
  public:
    void Update(const std::uint8_t* data, std::size_t size) noexcept;
    // The digest of everything fed; the stream starts afresh.
    Md5Digest Finish() noexcept;

  private:
    friend class Md5Lanes;
    std::array<std::uint32_t, 4> state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    std::uint64_t bytes_ = 0;                 // fed in all
    std::array<std::uint8_t, 64> pending_{};  // the bytes of a block not yet complete
};

// 16 lanes, each with a message of its own. A lane is fed its message piece by piece; Run
// compresses the whole blocks of every fed lane together and returns as soon as one lane has
// no whole block left, so that its caller feeds it the next piece, finishes its message or
// takes it out.
class Md5Lanes {
  public:
    static constexpr std::size_t kLanes = 16;

    // `path` must be available and not kScalar.
    explicit Md5Lanes(Md5Path path);

    // Puts a message into an empty lane: a new one, or one that was under way in a stream.
    void Start(std::size_t lane, const Md5Stream& from = {});
    // The lane's next `size` bytes; they are read by later Runs and must stay in place until
    // the lane is Hungry again. The lane must be Hungry.
    void Feed(std::size_t lane, const std::uint8_t* data, std::size_t size);
    // Whether the lane holds a message that has no whole block left to compress.
    bool Hungry(std::size_t lane) const { return busy_[lane] && blocks_[lane] == 0; }
    bool Busy(std::size_t lane) const { return busy_[lane]; }
    // Takes the lane's message out, to go on in OpenSSL's MD5 or in a lane again: the stream
    // holds every byte fed, what the lane had not compressed yet being compressed into it
    // here. The lane is then empty.
    Md5Stream TakeOut(std::size_t lane);
    // Empties the lane without reading what it was fed, which may be gone by now.
    void Drop(std::size_t lane) {
        blocks_[lane] = 0;
        busy_[lane] = false;
    }
    // Compresses until a busy lane is Hungry; nothing when one is already, or none is busy.
    void Run();

  private:
    Md5Path path_;
    alignas(64) std::uint32_t state_[4][kLanes];
    // What lane l was fed is, in order: bytes_[l] - 64 * blocks_[l] - bytes_[l] % 64 bytes
    // compressed into state_[.][l], blocks_[l] whole blocks at data_[l] still to compress, and
    // the last bytes_[l] % 64 bytes, copied into tail_[l].
    std::array<std::uint64_t, kLanes> bytes_{};
    std::array<const std::uint8_t*, kLanes> data_{};
    std::array<std::size_t, kLanes> blocks_{};
    std::array<std::array<std::uint8_t, 64>, kLanes> tail_{};
    std::array<bool, kLanes> busy_{};
};

// The MD5 of each message, `digests[i]` of `messages[i]`, through `path`: the messages are
// dealt to the lanes in order, a lane taking the next one as soon as its own has ended.
// Messages of fewer than `minimumBlocks` 64-byte blocks, and what is left of the last ones once
// fewer than `minimumLanes` lanes are busy, go through OpenSSL's MD5, which is faster for them.
struct Md5BatchSettings {
    std::size_t minimumBlocks = 4;
    std::size_t minimumLanes = 4;
};
void Md5Many(Md5Path path, std::span<const std::span<const std::uint8_t>> messages,
             std::span<Md5Digest> digests, const Md5BatchSettings& settings = {});

}  // namespace QLSign
