// Signed files changed as an attacker would change them to carry bytes that no signature
// covers, beside the changes the format leaves free (gaps, tags, reserved bytes, the
// certificate table). Every field of the block is unsigned, so each attack keeps the
// signature valid and edits only what it does not cover.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "BlockFormat.h"
#include "ByteSource.h"
#include "SignatureOpening.h"
#include "Signer.h"
#include "TestSupport.h"
#include "Verifier.h"

namespace {

using namespace QLSign;
using namespace QLSignTest;

// S + N of the configured key, in the block's signature field.
bool AddModulusToSignature(std::vector<std::uint8_t>& signature) {
    return signature.size() == 256 &&
           QLSignTest::AddModulus(std::span<std::uint8_t, 256>(signature.data(), 256),
                                  SigningKey().Public());
}

// Content whose signature S leaves room for S + N in 256 bytes (about two contents in three
// for the development key), so that the malleable twin can be written at all.
const Bytes& PlainContent() {
    static const Bytes content = [] {
        for (std::uint32_t seed = 1; seed < 64; ++seed) {
            Bytes candidate = Content(3000, seed);
            MemorySource source(candidate);
            SignOptions options;
            options.postGap = 0;
            BlockLayout layout = PrepareSignature(
                source, static_cast<std::int64_t>(candidate.size()), SigningKey(), options);
            if (AddModulusToSignature(layout.data)) return candidate;
        }
        throw std::logic_error("no signature leaves room for S + N");
    }();
    return content;
}

std::size_t LastStartMarker(const Bytes& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return text.rfind(Format::kStartMarker);
}

// What an Authenticode tool does, without its padding unless asked: append the table and
// point the directory entry at it.
void AppendCertificateTable(Bytes& image, std::size_t padding, std::size_t size = 600) {
    image.insert(image.end(), padding, 0);
    PutU32(image, CertificateEntryOffset(false), static_cast<std::uint32_t>(image.size()));
    PutU32(image, CertificateEntryOffset(false) + 4, static_cast<std::uint32_t>(size));
    const Bytes table = Content(size, 77);
    image.insert(image.end(), table.begin(), table.end());
}

struct Tamper {
    const char* name;
    bool executable;
    std::function<void(BlockLayout&)> block;      // before the block is written
    std::function<void(Bytes&, bool text)> file;  // then on the signed file
    ErrorCode expected;
    const char* cause;  // for a failure
};

void PrintTo(const Tamper& t, std::ostream* os) {
    *os << t.name;
}

void NoBlockEdit(BlockLayout&) {}
void NoFileEdit(Bytes&, bool) {}

const Tamper kTampers[] = {
    {"Untouched", false, NoBlockEdit, NoFileEdit, kNoError, nullptr},
    {"UntouchedExecutable", true, NoBlockEdit, NoFileEdit, kNoError, nullptr},
    // The free bytes the format keeps: gaps, tags and reserved areas.
    {"PreGapByteChanged", false,
     [](BlockLayout& l) {
         l.preGap = 8;
         Refit(l);
     },
     [](Bytes& b, bool) { b[LastStartMarker(b) - 1] = '!'; }, kNoError, nullptr},
    {"PostGapFilledWith32Bytes", false,
     [](BlockLayout& l) {
         l.postGap = 32;
         Refit(l);
     },
     [](Bytes& b, bool) { std::memset(b.data() + b.size() - 32, 'x', 32); }, kNoError, nullptr},
    {"TagByteChanged", false, NoBlockEdit,
     [](Bytes& b, bool) { b[LastStartMarker(b) + 16] ^= 0x5A; }, kNoError, nullptr},
    {"ReservedByteChanged", false, NoBlockEdit,
     [](Bytes& b, bool text) { b[LastStartMarker(b) + (text ? 38 : 27)] = 'r'; }, kNoError,
     nullptr},
    {"CertificateTableAfterTheBlock", true, NoBlockEdit,
     [](Bytes& b, bool) { AppendCertificateTable(b, 0); }, kNoError, nullptr},

    // Room made by growing the block's fields.
    {"AppendedAfterWithRangeLengthGrown", false, [](BlockLayout& l) { l.rangeLength += 600000; },
     [](Bytes& b, bool) { b.resize(b.size() + 600000, '#'); }, kMalformed,
     "rangeLength is not preGap + endOffset + 16 + postGap"},
    {"InsertedInsideWithEndOffsetGrown", false,
     [](BlockLayout& l) {
         l.fillerAfterData = 5000000;
         l.endOffset += 5000000;
         l.rangeLength += 5000000;
     },
     NoFileEdit, kMalformed, "the block holds bytes that are none of its parts"},
    {"InsertedInsideWithOnlyEndOffsetGrown", false,
     [](BlockLayout& l) {
         l.fillerAfterData = 4096;
         l.endOffset += 4096;
     },
     NoFileEdit, kMalformed, "rangeLength is not preGap + endOffset + 16 + postGap"},
    {"ExtraEntryWithDataOutsideTheBlock", false,
     [](BlockLayout& l) {
         l.entries.push_back(EntryLayout{1, 3, 0, 3, 64, 'X'});
         Refit(l);
         l.entries.back().dataOffset = l.endOffset + 16 + 100;
     },
     NoFileEdit, kMalformed, "the entry table holds more than the signature entry"},
    // An entry without data is still 20 bytes (39 characters) that nothing reads.
    {"ExtraEntryWithoutData", false,
     [](BlockLayout& l) {
         l.entries.push_back(EntryLayout{1, 'e', 0, 'c', 0, 'h'});
         Refit(l);
     },
     NoFileEdit, kMalformed, "the entry table holds more than the signature entry"},
    {"ExtraEntryHoldingBytesInsideTheBlock", false,
     [](BlockLayout& l) {
         l.entries.push_back(EntryLayout{1, 3, 0, 3, 0, 'X'});
         Refit(l);
         const std::uint32_t dataEnd =
             l.entries[0].dataOffset + (l.form == BlockForm::Text ? 512 : 256);
         l.entries.back().dataOffset = dataEnd;
         l.entries.back().dataLength = 100000;
         const std::size_t size = l.form == BlockForm::Text ? 200000 : 100000;
         l.fillerAfterData = size;
         l.endOffset += static_cast<std::uint32_t>(size);
         l.rangeLength += static_cast<std::uint32_t>(size);
     },
     NoFileEdit, kMalformed, "the entry table holds more than the signature entry"},
    {"SignatureDataMovedOutsideTheBlock", false,
     [](BlockLayout& l) { l.entries[0].dataOffset = l.endOffset + 16; },
     [](Bytes& b, bool text) {
         // The signature copied after the block, where the moved offset now points.
         const std::size_t start = LastStartMarker(b);
         const std::size_t size = text ? 512 : 256;
         const Bytes signature(b.begin() + static_cast<std::ptrdiff_t>(start) + (text ? 101 : 59),
                               b.begin() + static_cast<std::ptrdiff_t>(start) + (text ? 101 : 59) +
                                   static_cast<std::ptrdiff_t>(size));
         b.insert(b.end(), signature.begin(), signature.end());
     },
     kMalformed, "the signature data lies outside the block's data area"},
    {"BlockFollowedByBytes", false, NoBlockEdit,
     [](Bytes& b, bool) { b.resize(b.size() + 100, ';'); }, kMalformed,
     "the block's range neither ends the file nor is followed by the certificate table"},
    {"PaddingBetweenTheBlockAndTheTable", true, NoBlockEdit,
     [](Bytes& b, bool) { AppendCertificateTable(b, 8); }, kMalformed,
     "the certificate table does not adjoin the block"},
    {"BytesAfterTheCertificateTable", true, NoBlockEdit,
     [](Bytes& b, bool) {
         AppendCertificateTable(b, 0);
         b.resize(b.size() + 50, ';');
     },
     kContentMismatch, "the signed length differs from the signature's"},
    // S + N opens to the same block as S; only S < N is accepted.
    {"SignaturePlusModulus", false,
     [](BlockLayout& l) { ASSERT_TRUE(AddModulusToSignature(l.data)); }, NoFileEdit, kMalformed,
     "the signature does not open with this key"},
};

class TamperedFiles : public testing::TestWithParam<std::tuple<BlockForm, Tamper>> {};

TEST_P(TamperedFiles, Verify) {
    const auto& [form, t] = GetParam();
    Bytes image =
        SignWithBlock(t.executable ? MakeExecutable(false) : PlainContent(), form, t.block);
    t.file(image, form == BlockForm::Text);
    MemorySource source(image);
    const VerificationReport report =
        Examine(source, static_cast<std::int64_t>(image.size()), BuiltInPublicKeys());
    EXPECT_EQ(report.code, t.expected);
    if (t.cause != nullptr) {
        EXPECT_STREQ(report.cause, t.cause);
    }
    // The product's entry point agrees, and so does the signing tool's way with keys made
    // ready once.
    EXPECT_EQ(Verify(image), t.expected);
    const PreparedKeys prepared(BuiltInPublicKeys());
    VerifyOptions options;
    options.preparedKeys = &prepared;
    const VerificationReport withPrepared =
        Examine(source, static_cast<std::int64_t>(image.size()), BuiltInPublicKeys(), options);
    EXPECT_EQ(withPrepared.code, t.expected);
    EXPECT_STREQ(withPrepared.cause, report.cause);
}

INSTANTIATE_TEST_SUITE_P(Cases, TamperedFiles,
                         testing::Combine(testing::Values(BlockForm::Binary, BlockForm::Text),
                                          testing::ValuesIn(kTampers)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == BlockForm::Text
                                                    ? "Text_"
                                                    : "Binary_") +
                                    std::get<1>(info.param).name;
                         });

}  // namespace

namespace {

using namespace QLSign;
using namespace QLSignTest;

// The text form counts the signature's length in hex characters (512 for 256 bytes). Read as
// half the count, an odd count would be a second spelling of the even one below it: a byte of
// the block outside the unsigned ones that could change while the file verifies.
TEST(TextForm, AnOddDataLengthIsMalformed) {
    Bytes image = SignWithBlock(PlainContent(), BlockForm::Text, NoBlockEdit);
    const std::size_t lastDigit = LastStartMarker(image) + Format::kText.header + 14 + 7;
    ASSERT_EQ(image[lastDigit], '0');
    {
        MemorySource intact(image);
        ASSERT_EQ(
            Examine(intact, static_cast<std::int64_t>(image.size()), BuiltInPublicKeys()).code,
            kNoError);
    }
    for (const char digit : {'1', '3', 'f', 'F'}) {
        SCOPED_TRACE(digit);
        Bytes edited = image;
        edited[lastDigit] = static_cast<std::uint8_t>(digit);
        MemorySource source(edited);
        const VerificationReport report =
            Examine(source, static_cast<std::int64_t>(edited.size()), BuiltInPublicKeys());
        EXPECT_EQ(report.code, kMalformed);
        EXPECT_STREQ(report.cause, "a text-form dataLength counts an odd number of characters");
    }
}

}  // namespace
