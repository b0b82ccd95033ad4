// Verification throughput: the digests alone, the multi-buffer MD5 against OpenSSL's, the
// content pass on one thread and on two, whole verifications of a signed file on disk (page
// cache warm) for a few sizes, and the opening of one signature.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "ContentDigest.h"
#include "KeyFiles.h"
#include "MultiBufferMd5.h"
#include "SignatureOpening.h"
#include "Signer.h"
#include "TwoThreadDigests.h"
#include "Verifier.h"

namespace {

using namespace QLSign;

std::vector<std::uint8_t> RandomBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::mt19937_64 random(42);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

void ContentDigestsOnly(benchmark::State& state) {
    const auto data = RandomBytes(16 << 20);
    for (auto _ : state) {
        ContentDigests digests;
        for (std::size_t at = 0; at < data.size(); at += 256 * 1024)
            digests.Update(data.data() + at, 256 * 1024);
        DigestRecord record;
        digests.Finish(record);
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(data.size()));
}
BENCHMARK(ContentDigestsOnly)->Unit(benchmark::kMillisecond);

// The multi-buffer MD5 alone on 16 files of 256 KiB (4 MiB in all, in cache), against
// OpenSSL's MD5 of the same files one after the other: each iteration times both, one after
// the other, in processor time (std::clock, so that time spent preempted by a neighbour counts
// for neither), and "speedup" is the median of their ratios. Arg: 2 AVX2, 3 AVX-512.
void MultiBufferMd5Speedup(benchmark::State& state) {
    const auto path = static_cast<Md5Path>(state.range(0) - 1);
    if (!Md5PathAvailable(path)) {
        state.SkipWithError((std::string("this CPU has no ") + Md5PathName(path)).c_str());
        return;
    }
    std::vector<std::vector<std::uint8_t>> files;
    for (std::size_t i = 0; i < 16; ++i) files.push_back(RandomBytes(256 * 1024));
    const std::vector<std::span<const std::uint8_t>> views(files.begin(), files.end());
    std::vector<Md5Digest> digests(files.size());
    std::vector<double> ratios;
    for (auto _ : state) {
        const std::clock_t start = std::clock();
        Md5Many(path, views, digests);
        const std::clock_t lanes = std::clock();
        for (const auto& file : files) {
            std::uint8_t digest[16];
            MD5(file.data(), file.size(), digest);
            benchmark::DoNotOptimize(digest);
        }
        const std::clock_t scalar = std::clock();
        ratios.push_back(static_cast<double>(scalar - lanes) /
                         static_cast<double>(std::max<std::clock_t>(lanes - start, 1)));
        benchmark::DoNotOptimize(digests);
    }
    std::sort(ratios.begin(), ratios.end());
    state.counters["speedup"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    state.SetLabel(Md5PathName(path));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16 * 256 * 1024);
}
BENCHMARK(MultiBufferMd5Speedup)->ArgName("path")->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

// The whole content pass over an image in memory, with the digests on one thread or on two.
void ContentPassThreads(benchmark::State& state) {
    const auto data = RandomBytes(64 << 20);
    TwoThreadDigests twoThreads;
    InterleavedDigests oneThread;
    ContentPass pass;
    pass.engine = state.range(0) == 2 ? static_cast<DigestEngine*>(&twoThreads) : &oneThread;
    for (auto _ : state) {
        MemorySource source(data);
        DigestRecord record;
        if (ComputeContentDigests(source, {}, static_cast<std::int64_t>(data.size()), record,
                                  pass) != kNoError) {
            state.SkipWithError("the pass failed");
        }
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(data.size()));
}
BENCHMARK(ContentPassThreads)->ArgName("threads")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void VerifySignedFile(benchmark::State& state) {
    const PrivateKey key = PrivateKey::Load(QLSIGN_BENCH_PRIVATE_KEY);
    const auto size = static_cast<std::size_t>(state.range(0)) << 20;
    const auto signedImage = SignImage(RandomBytes(size), key, {});
    const auto path =
        std::filesystem::temp_directory_path() / ("signing-bench-" + std::to_string(size));
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(signedImage.data()),
               static_cast<std::streamsize>(signedImage.size()));
    const PublicKey publicKey = key.Public();
    for (auto _ : state) {
        if (VerifyFile(path, publicKey) != kNoError) state.SkipWithError("the file did not verify");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(size));
    std::filesystem::remove(path);
}
BENCHMARK(VerifySignedFile)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

// What each key tried costs a file: one RSA public operation on its signature value, with the
// key taken as it is (the product) or made ready once (the signing tool).
void OpenOneSignature(benchmark::State& state) {
    const PrivateKey key = PrivateKey::Load(QLSIGN_BENCH_PRIVATE_KEY);
    std::array<std::uint8_t, 256> block{};
    block[1] = 1;  // any value below the modulus
    const auto signature = key.Apply(block);
    const PublicKey publicKey = key.Public();
    const PreparedKeys prepared(std::span(&publicKey, 1));
    const bool ready = state.range(0) == 1;
    for (auto _ : state) {
        OpenedBlock opened;
        const Status status = ready ? prepared.Open(signature, 0, opened)
                                    : OpenSignature(signature, publicKey, opened);
        if (status != kNoError) state.SkipWithError("the signature did not open");
        benchmark::DoNotOptimize(opened);
    }
}
BENCHMARK(OpenOneSignature)->ArgName("prepared")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
