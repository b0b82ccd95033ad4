// The block reader and the executable-header probe, on images in memory.
#include <gtest/gtest.h>

#include <cstring>

#include "BlockFormat.h"
#include "ByteSource.h"
#include "ExecutableRanges.h"
#include "FindSignatureBlock.h"
#include "TestSupport.h"

namespace {

using namespace QLSign;
using namespace QLSignTest;

// Written out rather than taken from the code under test: 656536, not 65536.
constexpr std::size_t kWindow = 656536;

struct Found {
    ErrorCode code;
    SignatureBlock block;
    std::uint64_t blockTotal;
};

Found Find(const Bytes& image) {
    MemorySource source(image);
    Found found{};
    found.code = FindSignatureBlock(source, static_cast<std::int64_t>(image.size()), found.block,
                                    found.blockTotal);
    return found;
}

Bytes Concat(const Bytes& a, const Bytes& b, const Bytes& c = {}) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    out.insert(out.end(), c.begin(), c.end());
    return out;
}

BlockLayout Layout(BlockForm form) {
    std::array<std::uint8_t, 256> signature{};
    for (std::size_t i = 0; i < signature.size(); ++i) signature[i] = static_cast<std::uint8_t>(i);
    return StandardLayout(form, 0, 0, signature);
}

class ReaderForms : public testing::TestWithParam<BlockForm> {};
INSTANTIATE_TEST_SUITE_P(Forms, ReaderForms, testing::Values(BlockForm::Binary, BlockForm::Text),
                         [](const auto& info) {
                             return info.param == BlockForm::Text ? "Text" : "Binary";
                         });

TEST_P(ReaderForms, ParsesEveryFieldOfAWrittenBlock) {
    BlockLayout layout = Layout(GetParam());
    layout.tag1 = 0x11;
    layout.tag2 = 0x22;
    layout.tag3 = 0x33;
    layout.tag4 = 0x44;
    layout.preGap = 5;
    layout.postGap = 7;
    layout.entries.push_back({1, 0xA1, 0x01020304, 0xB2, 0x0506, 'X'});
    Refit(layout);
    layout.rangeLength = 0xCAFE;  // taken as given, not checked against the sum
    const Bytes content = Content(1000);
    const Bytes image = Concat(content, EncodeBlock(layout));

    const Found found = Find(image);
    ASSERT_EQ(found.code, kNoError);
    const SignatureBlock& b = found.block;
    EXPECT_EQ(found.blockTotal, image.size() - content.size() - 5);
    EXPECT_EQ(std::string(b.startMarker.data(), 16), Format::kStartMarker);
    EXPECT_EQ(std::string(b.endMarker.data(), 16), Format::kEndMarker);
    EXPECT_EQ(b.tag1, 0x11);
    EXPECT_EQ(b.tag2, 0x22);
    EXPECT_EQ(b.tag3, 0x33);
    EXPECT_EQ(b.tag4, 0x44);
    EXPECT_EQ(b.preGap, 5u);
    EXPECT_EQ(b.postGap, 7u);
    EXPECT_EQ(b.rangeLength, 0xCAFEu);
    EXPECT_EQ(b.endOffset, layout.endOffset);
    EXPECT_EQ(b.formLetter, GetParam() == BlockForm::Text ? 'T' : 'B');
    ASSERT_EQ(b.entryCount, 2);
    ASSERT_EQ(b.entries.size(), 2u);
    EXPECT_EQ(b.entries[0].kind, 3);
    EXPECT_EQ(b.entries[0].dataLength, 256u);  // in bytes for both forms
    EXPECT_EQ(b.entries[0].entryLetter, 'P');
    EXPECT_EQ(b.entries[1].kind, 1);
    EXPECT_EQ(b.entries[1].tag1, 0xA1);
    EXPECT_EQ(b.entries[1].dataOffset, layout.entries[1].dataOffset);
    EXPECT_EQ(b.entries[1].tag2, 0xB2);
    EXPECT_EQ(b.entries[1].dataLength, GetParam() == BlockForm::Text ? 0x0506u / 2 : 0x0506u);
    EXPECT_EQ(b.entries[1].entryLetter, 'X');
}

TEST_P(ReaderForms, TheBlockNearestTheEndWins) {
    BlockLayout first = Layout(GetParam());
    first.tag1 = 1;
    BlockLayout second = Layout(GetParam());
    second.tag1 = 2;
    const Bytes image =
        Concat(Content(500), EncodeBlock(first), Concat(Content(300), EncodeBlock(second)));
    const Found found = Find(image);
    ASSERT_EQ(found.code, kNoError);
    EXPECT_EQ(found.block.tag1, 2);
    EXPECT_EQ(found.blockTotal, EncodeBlock(second).size());
}

// The end marker must leave room for a trailer in front of it within the search window: 21
// bytes, for either form.
TEST_P(ReaderForms, EndMarkerAt21BytesIntoTheWindowIsAcceptedAt20Rejected) {
    const Bytes block = EncodeBlock(Layout(GetParam()));
    for (const auto& [position, expected] :
         {std::pair{21u, kNoError}, std::pair{20u, kMalformed}}) {
        // Filler after the block puts its end marker `position` bytes after the window start.
        const std::size_t after = kWindow - position - Format::kMarkerSize;
        const Bytes image = Concat(Content(2000), block, Bytes(after, 0));
        ASSERT_GT(image.size(), kWindow);
        EXPECT_EQ(Find(image).code, expected) << "end marker at " << position;
    }
}

TEST_P(ReaderForms, EndMarkerOutsideTheWindowIsNotFound) {
    const Bytes block = EncodeBlock(Layout(GetParam()));
    const Bytes image = Concat(block, Bytes(kWindow - Format::kMarkerSize + 1, 0));
    EXPECT_EQ(Find(image).code, kNoBlock);
}

TEST_P(ReaderForms, GapsUpTo32AreAccepted) {
    struct Case {
        std::uint32_t preGap, postGap;
        ErrorCode expected;
    };
    for (const Case c :
         {Case{32, 32, kNoError}, Case{33, 0, kMalformed}, Case{0, 33, kMalformed}}) {
        BlockLayout layout = Layout(GetParam());
        layout.preGap = c.preGap;
        layout.postGap = c.postGap;
        Refit(layout);
        EXPECT_EQ(Find(Concat(Content(100), EncodeBlock(layout))).code, c.expected)
            << "preGap " << c.preGap << " postGap " << c.postGap;
    }
}

TEST_P(ReaderForms, EmptyEntryTableParsesToNoEntries) {
    BlockLayout layout = Layout(GetParam());
    layout.entries.clear();
    Refit(layout);
    const Found found = Find(Concat(Content(100), EncodeBlock(layout)));
    ASSERT_EQ(found.code, kNoError);
    EXPECT_TRUE(found.block.entries.empty());
}

// A table that claims more entries than the bytes read hold is not read past its end.
TEST_P(ReaderForms, EntryTableRunningPastTheBytesReadIsMalformed) {
    BlockLayout layout = Layout(GetParam());
    layout.entryCount = 255;
    EXPECT_EQ(Find(Concat(Content(10), EncodeBlock(layout))).code, kMalformed);
}

TEST_P(ReaderForms, BlockStartBeforeTheFileStartIsAReadFailure) {
    BlockLayout layout = Layout(GetParam());
    layout.endOffset += 200;  // the block would begin 100 bytes before the file
    EXPECT_EQ(Find(Concat(Content(100), EncodeBlock(layout))).code, kReadFailed);
}

TEST_P(ReaderForms, MissingStartMarkerAtTheComputedStart) {
    BlockLayout layout = Layout(GetParam());
    layout.endOffset -= 1;
    EXPECT_EQ(Find(Concat(Content(100), EncodeBlock(layout))).code, kNoBlock);
}

// A whole file smaller than a text header: start marker, text trailer and end marker, with the
// trailer's endOffset pointing back at the file start. The header would run past the 53 bytes
// read, so it must be refused without being parsed.
TEST(BlockReader, TextHeaderLongerThanTheWholeFileIsMalformed) {
    const std::string image = std::string("QLCS4F3A4200C37O") +  // start marker, offset 0
                              "00000025"
                              "03"
                              "00000000"
                              "03"
                              "T" +                // trailer, E = 37
                              "62F3AB0132FQLCSE";  // end marker
    ASSERT_EQ(image.size(), 53u);
    EXPECT_EQ(Find(Bytes(image.begin(), image.end())).code, kMalformed);
}

TEST(BlockReader, FormLettersAreCaseSensitive) {
    for (const char letter : {'b', 't', 'X', '\0'}) {
        BlockLayout layout = Layout(BlockForm::Binary);
        layout.formLetter = letter;
        EXPECT_EQ(Find(Concat(Content(100), EncodeBlock(layout))).code, kNoBlock)
            << "letter " << int{letter};
    }
}

TEST(BlockReader, NoEndMarkerAtAll) {
    EXPECT_EQ(Find(Content(5000)).code, kNoBlock);
}

TEST(BlockReader, TextFormReadsDigitsOfEitherCaseAndOtherCharactersAsZero) {
    BlockLayout layout = Layout(BlockForm::Text);
    layout.lowerCaseHex = true;
    layout.tag1 = 0xAB;
    layout.preGap = 0x1F;
    Refit(layout);
    Bytes block = EncodeBlock(layout);
    const std::size_t start = layout.preGap;
    // preGap "0000001f": make the leading zeros non-digits; the value must not change.
    ASSERT_EQ(std::string(block.begin() + start + 18, block.begin() + start + 26), "0000001f");
    std::memcpy(block.data() + start + 18, "G z-:0", 6);
    // entryCount "01" read as "x1".
    ASSERT_EQ(block[start + 36], '0');
    block[start + 36] = 'x';

    const Found found = Find(Concat(Content(100), block));
    ASSERT_EQ(found.code, kNoError);
    EXPECT_EQ(found.block.tag1, 0xAB);
    EXPECT_EQ(found.block.preGap, 0x1Fu);
    EXPECT_EQ(found.block.entryCount, 1);
}

// Two characters per byte; an odd count would be a second spelling of the even one below it.
TEST(BlockReader, TextDataLengthIsHalvedAndAnOddCountIsMalformed) {
    for (const auto& [characters, bytes] : {std::pair{512u, 256u}, std::pair{510u, 255u}}) {
        BlockLayout layout = Layout(BlockForm::Text);
        layout.entries[0].dataLength = characters;
        const Found found = Find(Concat(Content(100), EncodeBlock(layout)));
        ASSERT_EQ(found.code, kNoError);
        EXPECT_EQ(found.block.entries[0].dataLength, bytes) << characters << " characters";
    }
    for (const std::uint32_t characters : {511u, 513u}) {
        BlockLayout layout = Layout(BlockForm::Text);
        layout.entries[0].dataLength = characters;
        EXPECT_EQ(Find(Concat(Content(100), EncodeBlock(layout))).code, kMalformed)
            << characters << " characters";
    }
}

// --- the executable-header probe ---

std::pair<ErrorCode, ExcludedRanges> Probe(const Bytes& image) {
    MemorySource source(image);
    ExcludedRanges ranges;
    const ErrorCode code = ProbeExecutableRanges(source, ranges);
    return {code, ranges};
}

TEST(ExecutableProbe, FileWithoutMzHasNoHeaderRanges) {
    Bytes notPe = MakeExecutable(false);
    notPe[0] = 'N';
    const auto [code, ranges] = Probe(notPe);
    EXPECT_EQ(code, kNoError);
    EXPECT_TRUE(ranges.empty());
}

TEST(ExecutableProbe, ChecksumAndDirectoryEntryOfBothLayouts) {
    using Kind = ExcludedRange::Kind;
    for (const bool pe64 : {false, true}) {
        const auto [code, ranges] = Probe(MakeExecutable(pe64));
        ASSERT_EQ(code, kNoError);
        const std::uint64_t entry = kLfanew + (pe64 ? 168 : 152);
        EXPECT_EQ(ranges, (ExcludedRanges{{kLfanew + 88, kLfanew + 91, Kind::Checksum},
                                          {entry, entry + 7, Kind::CertificateEntry}}))
            << (pe64 ? "PE32+" : "PE32");
    }
}

TEST(ExecutableProbe, CertificateTableWhenItsOffsetIsSet) {
    Bytes pe = MakeExecutable(false);
    PutU32(pe, CertificateEntryOffset(false), 0x1000);
    PutU32(pe, CertificateEntryOffset(false) + 4, 0x230);
    const auto [code, ranges] = Probe(pe);
    ASSERT_EQ(code, kNoError);
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[2], (ExcludedRange{0x1000, 0x122F, ExcludedRange::Kind::CertificateTable}));
}

// Anything but the 32-bit magic is read with the 64-bit layout.
TEST(ExecutableProbe, UnknownMagicIsReadAs64Bit) {
    Bytes pe = MakeExecutable(false);
    pe[kLfanew + 24] = 0x07;
    const auto [code, ranges] = Probe(pe);
    ASSERT_EQ(code, kNoError);
    EXPECT_EQ(ranges.at(1).start, kLfanew + 168u);
}

TEST(ExecutableProbe, UnreadableHeadersFailTheProbe) {
    const auto withLfanew = [](std::uint32_t lfanew) {
        Bytes pe = MakeExecutable(false, 0);
        PutU32(pe, 60, lfanew);
        return pe;
    };
    Bytes shortFile = MakeExecutable(false);
    shortFile.resize(63);
    // The optional header lies beyond the end, the directory entry just beyond, and an
    // e_lfanew that would wrap a 32-bit sum.
    for (const Bytes& image :
         {shortFile, withLfanew(0x1000), withLfanew(0x200 - 152 - 4), withLfanew(0xFFFFFFF0)}) {
        EXPECT_EQ(Probe(image).first, kExecutableHeader) << image.size() << " bytes";
    }
}

}  // namespace
