// What the plug-in's first call into a large companion costs beyond hashing it: the lock step
// (open, copy into sealed memory, verify) and the check, for a signed 64 MiB file, less the
// same for a file of ordinary size, against MD5 + SHA-256 of 64 MiB in memory, the bound. Runs
// the three in interleaved rounds (RUNS, default 9) and prints their medians, the ratio and the
// load average at the time. The page cache holds both files.
//
// The handle is closed after the clock stops, and that close is timed on its own: with no
// module loaded from the copy it frees the copy's pages, which a first call does not do (the
// companion is loaded from the copy and keeps it until it is unloaded).

#include <openssl/evp.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "KeyFiles.h"
#include "Platform.h"
#include "Signer.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

Bytes Filler(std::size_t size) {
    Bytes bytes(size);
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t word = random();
        for (int b = 0; b < 8; ++b) bytes[i + b] = static_cast<std::uint8_t>(word >> (8 * b));
    }
    return bytes;
}

std::filesystem::path WriteSigned(const std::filesystem::path& path, const Bytes& content,
                                  const QLSign::PrivateKey& key) {
    const Bytes image = QLSign::SignImage(content, key, {});
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    return path;
}

// Seconds for the lock step and the check of one file, and in `closing` the seconds of the
// close that follows. Exits when the file does not verify.
double LockAndVerify(const std::filesystem::path& path, double* closing = nullptr) {
    const auto start = Clock::now();
    const Quellon::Platform::FileHandle file = Quellon::Platform::OpenLocked(path.wstring());
    std::int32_t code = 0;
    if (file == Quellon::Platform::kNoFile || Quellon::Platform::VerifyOpenFile(file, &code) != 1) {
        std::fprintf(stderr, "first_load_bench: %s did not verify (code %d)\n", path.c_str(),
                     static_cast<int>(code));
        std::exit(1);
    }
    const auto verified = Clock::now();
    Quellon::Platform::CloseFile(file);
    const auto end = Clock::now();
    if (closing != nullptr) *closing = std::chrono::duration<double>(end - verified).count();
    return std::chrono::duration<double>(verified - start).count();
}

double Digests(const Bytes& content) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    const auto start = Clock::now();
    EVP_Digest(content.data(), content.size(), digest, &size, EVP_md5(), nullptr);
    EVP_Digest(content.data(), content.size(), digest, &size, EVP_sha256(), nullptr);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main() {
    const int runs = std::max(1, std::atoi(std::getenv("RUNS") ? std::getenv("RUNS") : "9"));
    char pattern[] = "/tmp/first-load-bench.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const std::filesystem::path folder = pattern;
    const QLSign::PrivateKey key = QLSign::PrivateKey::Load(QLSIGN_BENCH_PRIVATE_KEY);
    constexpr std::size_t kLarge = 64u << 20;
    constexpr std::size_t kOrdinary = 256u << 10;  // the size of a built companion, about
    const Bytes large = Filler(kLarge);
    const auto largeFile = WriteSigned(folder / "libLarge.so", large, key);
    const auto ordinaryFile = WriteSigned(folder / "libOrdinary.so",
                                          Bytes(large.begin(), large.begin() + kOrdinary), key);

    std::vector<double> largeTimes, ordinaryTimes, digestTimes, closeTimes;
    LockAndVerify(largeFile);  // warms the page cache and the code
    for (int round = 0; round < runs; ++round) {
        double closing = 0;
        largeTimes.push_back(LockAndVerify(largeFile, &closing));
        closeTimes.push_back(closing);
        ordinaryTimes.push_back(LockAndVerify(ordinaryFile));
        digestTimes.push_back(Digests(large));
    }
    std::filesystem::remove_all(folder);

    double load[3] = {};
    std::ifstream("/proc/loadavg") >> load[0] >> load[1] >> load[2];
    const double extra = Median(largeTimes) - Median(ordinaryTimes);
    std::printf("lock step + check, 64 MiB companion: %.1f ms; 256 KiB companion: %.2f ms\n",
                Median(largeTimes) * 1e3, Median(ordinaryTimes) * 1e3);
    std::printf("MD5 + SHA-256 of 64 MiB in memory: %.1f ms\n", Median(digestTimes) * 1e3);
    std::printf(
        "extra cost of the 64 MiB companion / MD5 + SHA-256: %.2f (medians of %d rounds; "
        "load average %.2f %.2f %.2f)\n",
        extra / Median(digestTimes), runs, load[0], load[1], load[2]);
    std::printf(
        "then closing the 64 MiB copy unused (freeing its pages, which a loaded companion keeps): "
        "%.1f ms; the ratio with it: %.2f\n",
        Median(closeTimes) * 1e3, (extra + Median(closeTimes)) / Median(digestTimes));
    return 0;
}
