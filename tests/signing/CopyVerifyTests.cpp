// The plug-in's verification while it copies a companion into sealed memory: a file that
// cannot pass is refused before a byte is copied, every byte is read once, and what verifies
// is exactly what was sealed, whatever the file does during the copy.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "QLSignVerify.h"
#include "TestSupport.h"

namespace {

using QLSignTest::Bytes;

// The copy in memory; sealed once, read back through a source over the bytes written.
class MemoryCopy final : public QLSign::SealingCopy {
  public:
    bool Write(const std::uint8_t* data, std::size_t size) override {
        if (sealed) return false;
        bytes.insert(bytes.end(), data, data + size);
        ++writes;
        return true;
    }
    QLSign::ByteSource* Seal() override {
        ++seals;
        sealed = true;
        source.emplace(bytes);
        return &*source;
    }

    Bytes bytes;
    int writes = 0;
    int seals = 0;
    bool sealed = false;
    std::optional<QLSign::MemorySource> source;
};

// A file whose bytes a writer changes while it is read: `change` runs before the `when`-th
// read of a whole chunk of content (the block and the header are read before, in other sizes).
class ChangingSource final : public QLSign::ByteSource {
  public:
    ChangingSource(Bytes bytes, int when, std::function<void(Bytes&)> change)
        : bytes(std::move(bytes)), when_(when), change_(std::move(change)) {}

    bool Read(std::uint8_t* buffer, std::size_t count, std::size_t& delivered) override {
        if (count == QLSign::kDigestChunkSize && ++chunkReads_ == when_ && change_) change_(bytes);
        const std::size_t available = position_ < bytes.size() ? bytes.size() - position_ : 0;
        delivered = std::min(count, available);
        std::memcpy(buffer, bytes.data() + position_, delivered);
        position_ += delivered;
        return true;
    }

    Bytes bytes;

  protected:
    bool DoSeek(std::int64_t position) override {
        position_ = static_cast<std::size_t>(position);
        return true;
    }

  private:
    int when_;
    std::function<void(Bytes&)> change_;
    int chunkReads_ = 0;
    std::size_t position_ = 0;
};

struct Outcome {
    std::int16_t result;
    std::int32_t code;
};

Outcome VerifyWhileCopying(QLSign::ByteSource& source, std::size_t length, MemoryCopy& copy) {
    std::int32_t code = 0;
    const std::int16_t result =
        QLSignVerifyWhileCopying(source, static_cast<std::int64_t>(length), copy, &code);
    return {result, code};
}

// Three chunks of content, so that a change can land behind or ahead of the copy.
constexpr std::size_t kContent = 600 * 1024;

TEST(CopyVerifyTest, ASignedFileIsCopiedWholeAndVerifies) {
    const Bytes image = QLSignTest::Sign(QLSignTest::Content(kContent));
    QLSign::MemorySource source(image);
    MemoryCopy copy;
    const Outcome outcome = VerifyWhileCopying(source, image.size(), copy);
    EXPECT_EQ(outcome.result, 1) << outcome.code;
    EXPECT_EQ(copy.bytes, image);
    EXPECT_EQ(copy.seals, 1);
}

// Whatever the block, the signature or the signed length gives away is known from the end of
// the file: nothing is copied.
TEST(CopyVerifyTest, AFileThatCannotPassIsRefusedBeforeAnythingIsCopied) {
    const Bytes content = QLSignTest::Content(kContent);
    const Bytes image = QLSignTest::Sign(content);
    Bytes longer = image;
    longer.insert(longer.begin() + 1000, 16, 0x55);  // content grown, block kept at the end
    Bytes torn = image;
    torn.resize(image.size() - 3);  // the block's end marker cut off
    struct Case {
        const char* what;
        Bytes file;
        QLSign::ErrorCode code;
    };
    const Case cases[] = {
        {"no block", content, QLSign::kNoBlock},
        {"block cut short", torn, QLSign::kNoBlock},
        {"signed by another key", QLSign::SignImage(content, QLSignTest::OtherKey(), {}),
         QLSign::kMalformed},
        {"signed length not the file's", longer, QLSign::kContentMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QLSign::MemorySource source(c.file);
        MemoryCopy copy;
        const Outcome outcome = VerifyWhileCopying(source, c.file.size(), copy);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(outcome.code, c.code);
        EXPECT_EQ(copy.writes, 0) << "bytes were copied";
        EXPECT_EQ(copy.seals, 0);
    }
}

// A writer changes the file during the copy. What was digested is what went into the copy and
// what verifies is the sealed copy: a byte changed ahead of the copy is copied and fails the
// check; a byte changed behind it never reaches the copy, which verifies as the signed file; a
// signature changed after it was opened is refused by the sealed copy's own block.
TEST(CopyVerifyTest, WhatVerifiesIsWhatWasSealedWhateverTheFileDoesDuringTheCopy) {
    const Bytes image = QLSignTest::Sign(QLSignTest::Content(kContent));
    constexpr std::size_t kAhead = 500 * 1024;
    constexpr std::size_t kBehind = 100;
    struct Case {
        const char* what;
        int when;
        std::function<void(Bytes&)> change;
        std::int16_t result;
        QLSign::ErrorCode code;
        std::size_t changed;  // where the copy differs from the signed file, or npos
    };
    constexpr std::size_t kNone = std::string::npos;
    const Case cases[] = {
        {"content ahead of the copy", 1, [](Bytes& b) { b[kAhead] ^= 0x01; }, 0,
         QLSign::kContentMismatch, kAhead},
        {"content behind the copy", 2, [](Bytes& b) { b[kBehind] ^= 0x01; }, 1, QLSign::kNoError,
         kNone},
        {"signature after it was opened", 1, [](Bytes& b) { b[b.size() - 100] ^= 0x01; }, 0,
         QLSign::kMalformed, image.size() - 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChangingSource source(image, c.when, c.change);
        MemoryCopy copy;
        const Outcome outcome = VerifyWhileCopying(source, image.size(), copy);
        EXPECT_EQ(outcome.result, c.result);
        if (c.result == 0) {
            EXPECT_EQ(outcome.code, c.code);
        }
        ASSERT_EQ(copy.bytes.size(), image.size());
        EXPECT_NE(source.bytes, image) << "the writer never changed the file";
        for (std::size_t i = 0; i < image.size(); ++i) {
            if (copy.bytes[i] != image[i]) {
                EXPECT_EQ(i, c.changed) << "the copy differs where the writer did not reach it";
            }
        }
        if (c.changed != kNone) {
            EXPECT_NE(copy.bytes[c.changed], image[c.changed]);
        }
    }
}

}  // namespace
