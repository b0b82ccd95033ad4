// The multi-buffer MD5 against OpenSSL's, on each path this CPU has (each forced in turn):
// every length up to 1,100 bytes and the lengths around each block and chunk boundary, lanes
// of unequal lengths ending in every order, lanes refilled and moved mid-message, random
// contents; and the many-file digests against the one-file pass, failures included, also on
// several threads at once as qlsign's workers run them (under ThreadSanitizer too).
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "ByteSource.h"
#include "ContentDigest.h"
#include "ManyFileDigests.h"
#include "MultiBufferMd5.h"

namespace {

using namespace QLSign;
using Bytes = std::vector<std::uint8_t>;

Md5Digest Reference(std::span<const std::uint8_t> bytes) {
    Md5Digest digest{};
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), nullptr, EVP_md5(), nullptr);
    return digest;
}

Bytes Random(std::size_t size, std::mt19937_64& random) {
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Every message through `path`, each checked against OpenSSL; the count of wrong digests.
std::size_t WrongDigests(Md5Path path, const std::vector<Bytes>& messages,
                         const Md5BatchSettings& settings) {
    const std::vector<std::span<const std::uint8_t>> views(messages.begin(), messages.end());
    std::vector<Md5Digest> digests(messages.size());
    Md5Many(path, views, digests, settings);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (digests[i] != Reference(messages[i])) {
            ADD_FAILURE() << Md5PathName(path) << ": message " << i << " of " << messages[i].size()
                          << " bytes";
            ++wrong;
        }
    }
    return wrong;
}

// Every message in a lane, however short, or as qlsign deals them.
constexpr Md5BatchSettings kAllInLanes{0, 0};

class Md5PathTest : public testing::TestWithParam<Md5Path> {
  protected:
    void SetUp() override {
        if (!Md5PathAvailable(GetParam())) {
            GTEST_SKIP() << "this CPU (or its operating system) has no " << Md5PathName(GetParam());
        }
    }
};

TEST_P(Md5PathTest, EveryLengthUpTo1100Bytes) {
    std::mt19937_64 random(1);
    std::vector<Bytes> messages;
    for (std::size_t size = 0; size <= 1100; ++size) messages.push_back(Random(size, random));
    EXPECT_EQ(WrongDigests(GetParam(), messages, kAllInLanes), 0u);
    EXPECT_EQ(WrongDigests(GetParam(), messages, {}), 0u);
}

// Around the block (64), the padding's own boundary (56), the lanes' read chunk and the
// content pass's chunk.
TEST_P(Md5PathTest, LengthsAroundEachBoundary) {
    std::mt19937_64 random(2);
    std::vector<Bytes> messages;
    for (const std::size_t boundary :
         {std::size_t{56}, std::size_t{64}, std::size_t{120}, std::size_t{128}, std::size_t{4096},
          ManyFileDigests::kLaneChunk, kDigestChunkSize, 3 * kDigestChunkSize}) {
        for (const std::size_t size : {boundary - 1, boundary, boundary + 1}) {
            messages.push_back(Random(size, random));
        }
    }
    EXPECT_EQ(WrongDigests(GetParam(), messages, kAllInLanes), 0u);
}

// 16 messages of 16 different lengths, rotated so that each lane ends first, second, ... and
// last once; then more messages than lanes in every rotation, so that each lane is refilled
// while the others are mid-message.
TEST_P(Md5PathTest, LanesOfUnequalLengthsEndingInEveryOrderAndRefilled) {
    std::mt19937_64 random(3);
    std::vector<Bytes> lengths;
    for (std::size_t i = 0; i < Md5Lanes::kLanes; ++i)
        lengths.push_back(Random(64 * (i + 1) + i, random));
    for (std::size_t rotation = 0; rotation < Md5Lanes::kLanes; ++rotation) {
        std::vector<Bytes> messages = lengths;
        std::rotate(messages.begin(), messages.begin() + rotation, messages.end());
        EXPECT_EQ(WrongDigests(GetParam(), messages, kAllInLanes), 0u) << "rotation " << rotation;
        messages.insert(messages.end(), lengths.begin(), lengths.end());
        messages.push_back(Random(5000, random));
        EXPECT_EQ(WrongDigests(GetParam(), messages, kAllInLanes), 0u) << "refilled, " << rotation;
    }
}

// Random batches: counts and lengths as qlsign meets them, from many tiny files to a few large.
TEST_P(Md5PathTest, RandomContentsAgainstOpenSsl) {
    struct Case {
        std::size_t count;
        std::size_t shortest;
        std::size_t longest;
        Md5BatchSettings settings;
    };
    const Case cases[] = {
        {200, 0, 300, kAllInLanes},
        {100, 3000, 5000, {}},
        {40, 0, 70000, {}},
        {17, 100000, 300000, {}},
        {3, 200000, 200001, kAllInLanes},
        {5, 1 << 20, 2 << 20, {}},
    };
    std::mt19937_64 random(4);
    for (const Case& c : cases) {
        std::vector<Bytes> messages;
        for (std::size_t i = 0; i < c.count; ++i) {
            messages.push_back(
                Random(c.shortest + random() % (c.longest - c.shortest + 1), random));
        }
        EXPECT_EQ(WrongDigests(GetParam(), messages, c.settings), 0u)
            << c.count << " messages of " << c.shortest << " to " << c.longest << " bytes";
    }
}

// A lane fed in uneven pieces, taken out mid-message into OpenSSL's MD5 and put back into
// another lane, while the other lanes go on.
TEST_P(Md5PathTest, AMessageFedInPiecesAndMovedBetweenLanes) {
    if (GetParam() == Md5Path::kScalar) GTEST_SKIP() << "no lanes on the scalar path";
    std::mt19937_64 random(5);
    std::vector<Bytes> messages;
    for (std::size_t i = 0; i < Md5Lanes::kLanes; ++i)
        messages.push_back(Random(20000 + 77 * i, random));
    const std::size_t pieces[] = {1, 63, 64, 65, 200, 4096, 3, 7000};
    Md5Lanes lanes(GetParam());
    std::vector<std::size_t> fed(Md5Lanes::kLanes, 0);
    std::vector<std::size_t> turn(Md5Lanes::kLanes, 0);
    std::vector<std::size_t> laneOf(Md5Lanes::kLanes);
    std::iota(laneOf.begin(), laneOf.end(), 0);
    std::vector<Md5Digest> digests(Md5Lanes::kLanes);
    for (std::size_t lane = 0; lane < Md5Lanes::kLanes; ++lane) lanes.Start(lane);
    std::size_t ended = 0;
    std::size_t moves = 0;
    while (ended < Md5Lanes::kLanes) {
        for (std::size_t m = 0; m < Md5Lanes::kLanes; ++m) {
            const std::size_t lane = laneOf[m];
            if (lane == Md5Lanes::kLanes || !lanes.Hungry(lane)) continue;
            if (fed[m] == messages[m].size()) {
                digests[m] = lanes.TakeOut(lane).Finish();
                laneOf[m] = Md5Lanes::kLanes;
                ++ended;
                continue;
            }
            const std::size_t size =
                std::min(pieces[turn[m]++ % std::size(pieces)], messages[m].size() - fed[m]);
            if (turn[m] % 5 == 4) {
                // Out through a stream that takes this piece itself, and into the lane that is
                // free from now on.
                Md5Stream stream = lanes.TakeOut(lane);
                stream.Update(messages[m].data() + fed[m], size);
                fed[m] += size;
                lanes.Start(lane, stream);
                ++moves;
                continue;
            }
            lanes.Feed(lane, messages[m].data() + fed[m], size);
            fed[m] += size;
        }
        lanes.Run();
    }
    EXPECT_GT(moves, 0u);
    for (std::size_t m = 0; m < Md5Lanes::kLanes; ++m) {
        EXPECT_EQ(digests[m], Reference(messages[m])) << "message " << m;
    }
}

INSTANTIATE_TEST_SUITE_P(EachPath, Md5PathTest,
                         testing::Values(Md5Path::kScalar, Md5Path::kAvx2, Md5Path::kAvx512),
                         [](const testing::TestParamInfo<Md5Path>& info) {
                             return info.param == Md5Path::kScalar ? std::string("Scalar")
                                    : info.param == Md5Path::kAvx2 ? std::string("Avx2")
                                                                   : std::string("Avx512");
                         });

TEST(Md5Lanes, RefusesThePathsItCannotRun) {
    EXPECT_THROW(Md5Lanes{Md5Path::kScalar}, std::invalid_argument);
    for (const Md5Path path : {Md5Path::kAvx2, Md5Path::kAvx512}) {
        if (!Md5PathAvailable(path)) {
            EXPECT_THROW(Md5Lanes{path}, std::invalid_argument);
        }
    }
    EXPECT_TRUE(Md5PathAvailable(BestMd5Path()));
}

// --- many files' content digests against the one-file pass ---

// A file image that fails to read past `failAt`, or to seek when `seekFails`.
class FlakySource final : public ByteSource {
  public:
    FlakySource(const Bytes& bytes, std::size_t failAt, bool seekFails)
        : inner_(bytes), failAt_(failAt), seekFails_(seekFails) {}
    bool Read(std::uint8_t* buffer, std::size_t count, std::size_t& delivered) override {
        if (position_ + count > failAt_) return false;
        position_ += count;
        return inner_.Read(buffer, count, delivered);
    }

  protected:
    bool DoSeek(std::int64_t position) override {
        if (seekFails_) return false;
        position_ = static_cast<std::size_t>(position);
        return inner_.SeekTo(position);
    }

  private:
    MemorySource inner_;
    std::size_t failAt_;
    bool seekFails_;
    std::size_t position_ = 0;
};

struct File {
    Bytes bytes;
    ExcludedRanges ranges;
    std::size_t failAt = SIZE_MAX;
    bool seekFails = false;
};

std::vector<File> Files(std::size_t count, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<File> files;
    for (std::size_t i = 0; i < count; ++i) {
        File file;
        const std::size_t kind = random() % 10;
        const std::size_t size = kind < 4   ? 1 + random() % 8000
                                 : kind < 8 ? 60000 + random() % 200000
                                            : 1 + random() % 300;
        file.bytes = Random(size, random);
        if (size > 400 && random() % 2 == 0) {
            // An executable's checksum in the head, and a block at the end.
            file.ranges.push_back({64, 67, ExcludedRange::Kind::Checksum});
            file.ranges.push_back({size - 300, size - 1, ExcludedRange::Kind::Block});
        }
        if (i % 13 == 5) file.failAt = size / 2;
        if (i % 29 == 7) file.seekFails = true;
        files.push_back(std::move(file));
    }
    return files;
}

struct Outcome {
    Status status;
    DigestRecord record;
    Bytes copy;
};

// The signer's copy of a file, kept in memory.
class CopySink final : public ByteSink {
  public:
    explicit CopySink(Bytes& out) : out_(out) {}
    bool Write(const std::uint8_t* data, std::size_t size) override {
        out_.insert(out_.end(), data, data + size);
        return true;
    }

  private:
    Bytes& out_;
};

// Where the signer copies a file to: up to its last 300 bytes (where the test puts a block),
// or all of it when it is short.
std::uint64_t CopyEnd(const File& file) {
    return file.bytes.size() > 400 ? file.bytes.size() - 300 : file.bytes.size();
}

// Each file through ManyFileDigests on `path` (or `engine`), then through
// ComputeContentDigests; the count of files whose status or digests differ. `signing`: as the
// signer asks, with a copy of each file and its head digest, which must be alike too.
std::size_t Differences(Md5Path path, const std::vector<File>& files,
                        ManyFileDigests* engine = nullptr, bool signing = false) {
    std::vector<std::unique_ptr<FlakySource>> sources;
    for (const File& f : files) {
        sources.push_back(std::make_unique<FlakySource>(f.bytes, f.failAt, f.seekFails));
    }
    std::vector<Outcome> many(files.size());
    std::vector<std::unique_ptr<CopySink>> sinks;
    for (Outcome& outcome : many) sinks.push_back(std::make_unique<CopySink>(outcome.copy));
    std::vector<bool> seen(files.size(), false);
    ManyFileDigests own(path);
    ManyFileDigests& digests = engine != nullptr ? *engine : own;
    std::size_t next = 0;
    digests.Run(
        [&](ManyFileDigests::Content& content) {
            if (next == files.size()) return false;
            content = {sources[next].get(), &files[next].ranges,
                       static_cast<std::int64_t>(files[next].bytes.size())};
            if (signing) {
                content.copy = sinks[next].get();
                content.copyEnd = CopyEnd(files[next]);
                content.headDigest = true;
            }
            ++next;
            return true;
        },
        [&](std::size_t index, const Status& status, const DigestRecord& record) {
            EXPECT_FALSE(seen[index]) << "file " << index << " done twice";
            seen[index] = true;
            many[index].status = status;
            many[index].record = record;
        });
    std::size_t differences = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_TRUE(seen[i]) << "file " << i << " never done";
        FlakySource again(files[i].bytes, files[i].failAt, files[i].seekFails);
        Outcome one;
        CopySink oneCopy(one.copy);
        ContentPass pass;
        if (signing) pass = {nullptr, &oneCopy, CopyEnd(files[i]), true};
        one.status = ComputeContentDigests(again, files[i].ranges,
                                           static_cast<std::int64_t>(files[i].bytes.size()),
                                           one.record, pass);
        const bool same =
            many[i].status.Code() == one.status.Code() &&
            std::string_view(many[i].status.Cause()) == one.status.Cause() &&
            (one.status != kNoError ||
             (many[i].record.contentMd5 == one.record.contentMd5 &&
              many[i].record.contentSha256 == one.record.contentSha256 &&
              many[i].record.signedLength == one.record.signedLength &&
              many[i].record.headMd5 == one.record.headMd5 && many[i].copy == one.copy));
        if (!same) {
            ADD_FAILURE() << Md5PathName(path) << ": file " << i << " of " << files[i].bytes.size()
                          << " bytes: " << many[i].status.Cause() << " against "
                          << one.status.Cause();
            ++differences;
        }
    }
    return differences;
}

TEST(ManyFileDigests, GiveWhatTheOneFilePassGivesFailuresIncluded) {
    for (const Md5Path path : {Md5Path::kAvx2, Md5Path::kAvx512}) {
        if (!Md5PathAvailable(path)) continue;
        for (const std::size_t count : {std::size_t{1}, std::size_t{5}, std::size_t{60}}) {
            EXPECT_EQ(Differences(path, Files(count, count)), 0u)
                << Md5PathName(path) << ", " << count << " files";
            EXPECT_EQ(Differences(path, Files(count, count + 100), nullptr, true), 0u)
                << Md5PathName(path) << ", " << count << " files, copied as the signer asks";
        }
    }
    if (!Md5PathAvailable(Md5Path::kAvx2)) GTEST_SKIP() << "this CPU has no AVX2";
}

// A file that changes while it is read: every read of it gives other bytes than the one before.
class ChangingSource final : public ByteSource {
  public:
    explicit ChangingSource(std::size_t size) : size_(size) {}
    bool Read(std::uint8_t* buffer, std::size_t count, std::size_t& delivered) override {
        delivered = std::min(count, size_ - std::min(size_, position_));
        ++reads_;
        for (std::size_t i = 0; i < delivered; ++i) {
            buffer[i] = static_cast<std::uint8_t>((position_ + i) * 31 + reads_ * 7);
        }
        position_ += delivered;
        return true;
    }

  protected:
    bool DoSeek(std::int64_t position) override {
        position_ = static_cast<std::size_t>(position);
        return true;
    }

  private:
    std::size_t size_;
    std::size_t position_ = 0;
    std::size_t reads_ = 0;
};

// What the signer copies is what was digested, even where the file changes under the read:
// the digests of each copy are the digests given for the file.
TEST(ManyFileDigests, TheCopyIsTheBytesDigestedWhenTheFileChanges) {
    const Md5Path path = BestMd5Path();
    if (path == Md5Path::kScalar) GTEST_SKIP() << "this CPU has no AVX2";
    const std::vector<std::size_t> sizes = {100,    4095,   4097,    65535,  65537,
                                            262145, 300000, 1 << 20, 3 << 20};
    std::vector<std::unique_ptr<ChangingSource>> sources;
    std::vector<Outcome> outcomes(sizes.size());
    std::vector<std::unique_ptr<CopySink>> sinks;
    const ExcludedRanges none;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        sources.push_back(std::make_unique<ChangingSource>(sizes[i]));
        sinks.push_back(std::make_unique<CopySink>(outcomes[i].copy));
    }
    ManyFileDigests engine(path);
    std::size_t next = 0;
    engine.Run(
        [&](ManyFileDigests::Content& content) {
            if (next == sizes.size()) return false;
            content = {sources[next].get(), &none, static_cast<std::int64_t>(sizes[next])};
            content.copy = sinks[next].get();
            content.copyEnd = sizes[next];
            content.headDigest = true;
            ++next;
            return true;
        },
        [&](std::size_t index, const Status& status, const DigestRecord& record) {
            outcomes[index].status = status;
            outcomes[index].record = record;
        });
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const Outcome& outcome = outcomes[i];
        ASSERT_EQ(outcome.status, kNoError) << sizes[i] << " bytes";
        ASSERT_EQ(outcome.copy.size(), sizes[i]);
        DigestRecord ofCopy;
        ContentDigests digests;
        digests.Update(outcome.copy.data(), outcome.copy.size());
        digests.Finish(ofCopy);
        EXPECT_EQ(outcome.record.contentMd5, ofCopy.contentMd5) << sizes[i] << " bytes";
        EXPECT_EQ(outcome.record.contentSha256, ofCopy.contentSha256) << sizes[i] << " bytes";
        digests.Update(outcome.copy.data(), std::min<std::size_t>(sizes[i], 4096));
        digests.Finish(ofCopy);
        EXPECT_EQ(outcome.record.headMd5, ofCopy.contentMd5) << sizes[i] << " bytes";
    }
}

// qlsign's worker goes on to its next group of files on the same engine after a callback threw
// (out of memory for a result, say): the files of the failed run must be gone from the lanes.
TEST(ManyFileDigests, AfterACallbackThrewTheEngineStartsEmpty) {
    const Md5Path path = BestMd5Path();
    if (path == Md5Path::kScalar) GTEST_SKIP() << "this CPU has no AVX2";
    ManyFileDigests engine(path);
    {
        std::vector<Bytes> gone;
        std::mt19937_64 random(7);
        for (int i = 0; i < 20; ++i) gone.push_back(Random(100000, random));
        std::vector<MemorySource> sources(gone.begin(), gone.end());
        const ExcludedRanges none;
        std::size_t next = 0, done = 0;
        EXPECT_THROW(engine.Run(
                         [&](ManyFileDigests::Content& content) {
                             if (next == sources.size()) return false;
                             content = {&sources[next], &none, 100000};
                             ++next;
                             return true;
                         },
                         [&](std::size_t, const Status&, const DigestRecord&) {
                             if (++done == 3) throw std::bad_alloc();
                         }),
                     std::bad_alloc);
        ASSERT_GT(next, 10u) << "files were under way in the lanes when it threw";
    }  // the failed run's bytes are freed here
    EXPECT_EQ(Differences(path, Files(30, 8), &engine), 0u);
}

// As qlsign's workers run them: one engine per thread, all at once.
TEST(ManyFileDigests, OneEnginePerThreadAllAtOnce) {
    const Md5Path path = BestMd5Path();
    if (path == Md5Path::kScalar) GTEST_SKIP() << "this CPU has no AVX2";
    std::vector<std::size_t> differences(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < differences.size(); ++t) {
        threads.emplace_back([&, t] { differences[t] = Differences(path, Files(40, 100 + t)); });
    }
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < differences.size(); ++t) EXPECT_EQ(differences[t], 0u) << t;
}

}  // namespace
