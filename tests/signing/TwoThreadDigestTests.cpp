// The two-thread digests give what the one-thread digests give, for contents that end inside,
// at and after chunk boundaries, with and without a copy, pass after pass on one engine, with
// SHA-256 on its own thread and on the calling thread (where the CPU runs both digests at once);
// runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "ByteSource.h"
#include "ContentDigest.h"
#include "TwoThreadDigests.h"

namespace {

using namespace QLSign;

// Keeps the bytes, and which threads wrote them.
class VectorSink final : public ByteSink {
  public:
    bool Write(const std::uint8_t* data, std::size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
        writers.insert(std::this_thread::get_id());
        return true;
    }
    std::vector<std::uint8_t> bytes;
    std::set<std::thread::id> writers;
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
    std::set<std::thread::id> copiedBy;
};

Digested Digest(const std::vector<std::uint8_t>& file, const ExcludedRanges& ranges,
                DigestEngine& engine, bool copy) {
    MemorySource source(file);
    VectorSink sink;
    ContentPass pass;
    pass.engine = &engine;
    if (copy) {
        pass.copy = &sink;
        pass.copyEnd = file.size();
    }
    Digested out;
    out.status = ComputeContentDigests(source, ranges, static_cast<std::int64_t>(file.size()),
                                       out.record, pass);
    out.copy = sink.bytes;
    out.copiedBy = sink.writers;
    return out;
}

// One engine of each kind for every size and pass, as a worker of the tool keeps it; the
// sizes go up and down so that a pass on the threads follows one on the calling thread and
// the other way round.
class TwoThreadDigestsTest : public ::testing::TestWithParam<bool> {};

TEST_P(TwoThreadDigestsTest, SameDigestsAndCopyAsOneThreadPassAfterPass) {
    const std::size_t chunk = kDigestChunkSize;
    InterleavedDigests oneThread;
    TwoThreadDigests twoThreads(GetParam());
    for (const std::size_t size :
         {std::size_t{1}, 9 * chunk + 5, chunk - 1, chunk, 4 * chunk, chunk + 1, 2 * chunk}) {
        const auto file = Bytes(size);
        // An excluded range in the first chunk, as an executable's header has.
        const ExcludedRanges ranges =
            size > 100 ? ExcludedRanges{{40, 47, ExcludedRange::Kind::Checksum}} : ExcludedRanges{};
        for (const bool copy : {false, true}) {
            const Digested one = Digest(file, ranges, oneThread, copy);
            const Digested two = Digest(file, ranges, twoThreads, copy);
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

// A file of one chunk or less is digested and copied on the calling thread: handing one chunk
// to another thread costs more than it saves. A larger one goes to the engine's threads, which
// stay from one file to the next.
TEST_P(TwoThreadDigestsTest, OneChunkStaysOnTheCallingThreadLargerFilesShareOneThread) {
    TwoThreadDigests engine(GetParam());
    const auto here = std::set{std::this_thread::get_id()};
    EXPECT_EQ(Digest(Bytes(kDigestChunkSize), {}, engine, true).copiedBy, here);
    const Digested first = Digest(Bytes(3 * kDigestChunkSize), {}, engine, true);
    const Digested second = Digest(Bytes(6 * kDigestChunkSize + 1), {}, engine, true);
    ASSERT_EQ(first.copiedBy.size(), 1u);
    EXPECT_NE(first.copiedBy, here);
    EXPECT_EQ(second.copiedBy, first.copiedBy) << "a new copy thread for the second file";
    EXPECT_EQ(Digest(Bytes(100), {}, engine, true).copiedBy, here);
}

TEST_P(TwoThreadDigestsTest, AFailedCopyFailsThePass) {
    const auto file = Bytes(5 * kDigestChunkSize);
    MemorySource source(file);
    FailingSink sink;
    TwoThreadDigests engine(GetParam());
    ContentPass pass;
    pass.engine = &engine;
    pass.copy = &sink;
    pass.copyEnd = file.size();
    DigestRecord record;
    EXPECT_EQ(
        ComputeContentDigests(source, {}, static_cast<std::int64_t>(file.size()), record, pass),
        kReadFailed);
}

// A read that fails half way ends the pass with chunks the stages have not all had; the
// engine must finish them, and the next pass on it must not see them.
TEST_P(TwoThreadDigestsTest, AReadThatFailsHalfWayLeavesTheEngineReadyForTheNextFile) {
    const auto file = Bytes(8 * kDigestChunkSize);
    MemorySource source(std::span<const std::uint8_t>(file).first(3 * kDigestChunkSize + 10));
    TwoThreadDigests engine(GetParam());
    FailingSink sink;
    ContentPass pass;
    pass.engine = &engine;
    DigestRecord record;
    EXPECT_EQ(
        ComputeContentDigests(source, {}, static_cast<std::int64_t>(file.size()), record, pass),
        kReadFailed);
    pass.copy = &sink;
    pass.copyEnd = file.size();
    MemorySource again(file);
    EXPECT_EQ(
        ComputeContentDigests(again, {}, static_cast<std::int64_t>(file.size()), record, pass),
        kReadFailed)
        << "the failed copy";
    InterleavedDigests oneThread;
    EXPECT_EQ(Digest(file, {}, engine, false).record.contentSha256,
              Digest(file, {}, oneThread, false).record.contentSha256);
}

INSTANTIATE_TEST_SUITE_P(Sha256Placement, TwoThreadDigestsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OwnThread" : "CallingThread";
                         });

}  // namespace
