// The two-thread digests give what the one-thread digests give, for contents that end inside,
// at and after chunk boundaries, with and without a copy; runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <vector>

#include "ByteSource.h"
#include "ContentDigest.h"
#include "TwoThreadDigests.h"

namespace {

using namespace QLSign;

class VectorSink final : public ByteSink {
  public:
    bool Write(const std::uint8_t* data, std::size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
        return true;
    }
    std::vector<std::uint8_t> bytes;
};

class FailingSink final : public ByteSink {
  public:
    bool Write(const std::uint8_t*, std::size_t) override { return false; }
};

std::vector<std::uint8_t> Bytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return bytes;
}

struct Digested {
    Status status;
    DigestRecord record;
    std::vector<std::uint8_t> copy;
};

Digested Digest(const std::vector<std::uint8_t>& file, const ExcludedRanges& ranges,
                DigestEngineFactory engine, bool copy) {
    MemorySource source(file);
    VectorSink sink;
    ContentPass pass;
    pass.engine = engine;
    if (copy) {
        pass.copy = &sink;
        pass.copyEnd = file.size();
    }
    Digested out;
    out.status = ComputeContentDigests(source, ranges, static_cast<std::int64_t>(file.size()),
                                       out.record, pass);
    out.copy = sink.bytes;
    return out;
}

TEST(TwoThreadDigests, SameDigestsAndCopyAsOneThread) {
    const std::size_t chunk = kDigestChunkSize;
    for (const std::size_t size : {std::size_t{1}, chunk - 1, chunk, 9 * chunk + 5}) {
        const auto file = Bytes(size);
        // An excluded range in the first chunk, as an executable's header has.
        const ExcludedRanges ranges =
            size > 100 ? ExcludedRanges{{40, 47, ExcludedRange::Kind::Checksum}} : ExcludedRanges{};
        for (const bool copy : {false, true}) {
            const Digested one = Digest(file, ranges, MakeInterleavedDigests, copy);
            const Digested two = Digest(file, ranges, MakeTwoThreadDigests, copy);
            ASSERT_EQ(one.status, kNoError);
            ASSERT_EQ(two.status, kNoError);
            EXPECT_EQ(two.record.contentMd5, one.record.contentMd5) << size;
            EXPECT_EQ(two.record.headMd5, one.record.headMd5) << size;
            EXPECT_EQ(two.record.contentSha256, one.record.contentSha256) << size;
            EXPECT_EQ(two.record.signedLength, size - ranges.size() * 8) << size;
            if (copy) {
                EXPECT_EQ(two.copy, file) << "the copy holds the excluded bytes too";
            }
        }
    }
}

TEST(TwoThreadDigests, AFailedCopyFailsThePass) {
    const auto file = Bytes(5 * kDigestChunkSize);
    MemorySource source(file);
    FailingSink sink;
    ContentPass pass;
    pass.engine = MakeTwoThreadDigests;
    pass.copy = &sink;
    pass.copyEnd = file.size();
    DigestRecord record;
    EXPECT_EQ(
        ComputeContentDigests(source, {}, static_cast<std::int64_t>(file.size()), record, pass),
        kReadFailed);
}

// A read that fails half way leaves the worker waiting for chunks that never come; the engine
// must still stop it.
TEST(TwoThreadDigests, AReadThatFailsHalfWayStopsTheWorker) {
    const auto file = Bytes(8 * kDigestChunkSize);
    MemorySource source(std::span<const std::uint8_t>(file).first(3 * kDigestChunkSize + 10));
    ContentPass pass;
    pass.engine = MakeTwoThreadDigests;
    DigestRecord record;
    EXPECT_EQ(
        ComputeContentDigests(source, {}, static_cast<std::int64_t>(file.size()), record, pass),
        kReadFailed);
}

}  // namespace
