// Verification throughput: the digests alone, the content pass on one thread and on two, and
// whole verifications of a signed file on disk (page cache warm) for a few sizes.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "ContentDigest.h"
#include "KeyFiles.h"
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
            digests.Update(at, data.data() + at, 256 * 1024);
        DigestRecord record;
        digests.Finish(record);
        benchmark::DoNotOptimize(record);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(data.size()));
}
BENCHMARK(ContentDigestsOnly)->Unit(benchmark::kMillisecond);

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

}  // namespace

BENCHMARK_MAIN();
