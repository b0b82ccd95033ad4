// The excluded ranges: adding the block's range, the checks on the whole set, the signed length.
#include <gtest/gtest.h>

#include "ExcludedRanges.h"

namespace {

using namespace QLSign;
using Kind = ExcludedRange::Kind;

// Sets only the two fields these tests vary. The block's own position is passed to AddBlockRange
// separately, as a distance back from the end of the file.
SignatureBlock BlockWith(std::uint32_t preGap, std::uint32_t rangeLength) {
    SignatureBlock block;
    block.preGap = preGap;
    block.rangeLength = rangeLength;
    return block;
}

TEST(BlockRange, StartsAtThePreGapAndIsInsertedInOrder) {
    // A table after the block (start 900) and header ranges before it.
    ExcludedRanges ranges{{10, 13, Kind::Checksum},
                          {20, 27, Kind::CertificateEntry},
                          {900, 999, Kind::CertificateTable}};
    // Block at 500 (500 bytes before the end of a 1000-byte file), pre-gap 4, 400 bytes long.
    ASSERT_EQ(AddBlockRange(ranges, 1000, BlockWith(4, 400), 500), kNoError);
    // Stops the test here on a wrong size, since the lines below index up to ranges[3].
    ASSERT_EQ(ranges.size(), 4u);
    // The range starts at 1000 - 500 - 4 = 496. Both ends are inclusive and rangeLength counts
    // from the pre-gap, so the last byte is 496 + 400 - 1 = 895.
    EXPECT_EQ(ranges[2], (ExcludedRange{496, 895, Kind::Block}));
    // The table was at index 2 before the call; finding it at 3 shows that the block was inserted
    // before it and not appended.
    EXPECT_EQ(ranges[3].kind, Kind::CertificateTable);
    // Leaves 488 bytes. Offsets 896 to 899 lie in no range, so they still count as signed.
    EXPECT_EQ(SignedLength(ranges, 1000), 1000u - 4 - 8 - 400 - 100);
}

TEST(BlockRange, PreGapReachingBeforeTheFileOrAnEmptyRangeIsMalformed) {
    ExcludedRanges ranges;
    EXPECT_EQ(AddBlockRange(ranges, 100, BlockWith(5, 50), 96), kMalformed);  // block at 4, gap 5
    // The position is valid here, so the zero length alone is the cause: its inclusive end would
    // fall before its start, 50 to 49.
    EXPECT_EQ(AddBlockRange(ranges, 100, BlockWith(0, 0), 50), kMalformed);
    // Both refused calls share this set, so a range added before either failure would show up
    // here.
    EXPECT_TRUE(ranges.empty());
}

// The name becomes the suffix of the generated test's name, so it must be unique and hold only
// characters that GoogleTest accepts there.
struct RangeCase {
    const char* name;
    ExcludedRanges ranges;
    ErrorCode expected;
};

class RangeChecks : public testing::TestWithParam<RangeCase> {};

// With 1000 bytes the last valid inclusive end is 999; an end of 1000 is already one byte past the
// file.
TEST_P(RangeChecks, OnAFileOf1000Bytes) {
    EXPECT_EQ(CheckExcludedRanges(GetParam().ranges, 1000), GetParam().expected);
}

const ExcludedRange kChecksum{10, 13, Kind::Checksum};
const ExcludedRange kEntry{20, 27, Kind::CertificateEntry};
const ExcludedRange kBlock{600, 899, Kind::Block};  // a table follows it
// Ends on the file's last byte, so it needs no table after it.
const ExcludedRange kLastBlock{700, 999, Kind::Block};

// Ranges touch when one starts at the other's end plus one: a table at 600 to 699 meets kLastBlock
// at 700, while one ending at 698 leaves byte 699 between them. An empty table has its end one
// below its start, so {900, 899} covers nothing and bytes 900 to 999 stay signed after kBlock.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangeChecks,
    testing::Values(
        RangeCase{"PlainFile", {kLastBlock}, kNoError},
        RangeCase{"ExecutableWithoutTable", {kChecksum, kEntry, kLastBlock}, kNoError},
        RangeCase{"TableRightAfterTheBlock",
                  {kChecksum, kEntry, kBlock, {900, 999, Kind::CertificateTable}},
                  kNoError},
        RangeCase{"TableRightBeforeTheBlock",
                  {kChecksum, kEntry, {600, 699, Kind::CertificateTable}, kLastBlock},
                  kNoError},
        RangeCase{"EmptyTableAfterTheBlock",
                  {kChecksum, kEntry, kLastBlock, {1000, 999, Kind::CertificateTable}},
                  kNoError},
        // What follows the block's range is neither the table nor the end of the file.
        RangeCase{"SignedBytesAfterTheBlock", {kChecksum, kEntry, kBlock}, kMalformed},
        RangeCase{"EmptyTableBetweenTheBlockAndSignedBytes",
                  {kChecksum, kEntry, kBlock, {900, 899, Kind::CertificateTable}},
                  kMalformed},
        RangeCase{"TableBeforeTheBlockAndSignedBytesAfterIt",
                  {kChecksum, kEntry, {500, 599, Kind::CertificateTable}, kBlock},
                  kMalformed},
        // Bytes inserted at a section's raw data and declared to be the certificate table.
        RangeCase{"TableInsideTheContent",
                  {kChecksum, kEntry, {100, 199, Kind::CertificateTable}, kLastBlock},
                  kMalformed},
        RangeCase{"TableOneByteAfterTheBlock",
                  {kChecksum, kEntry, kBlock, {901, 999, Kind::CertificateTable}},
                  kMalformed},
        RangeCase{"TableOneByteBeforeTheBlock",
                  {kChecksum, kEntry, {600, 698, Kind::CertificateTable}, kLastBlock},
                  kMalformed},
        RangeCase{"TableWithoutBlock",
                  {kChecksum, kEntry, {900, 999, Kind::CertificateTable}},
                  kMalformed},
        RangeCase{"TableOverlappingTheBlock",
                  {kChecksum, kEntry, kBlock, {899, 999, Kind::CertificateTable}},
                  kMalformed},
        RangeCase{"TablePastTheEnd",
                  {kChecksum, kEntry, kBlock, {900, 1000, Kind::CertificateTable}},
                  kMalformed},
        RangeCase{"HeaderRangesOutOfOrder", {kEntry, kChecksum, kLastBlock}, kMalformed},
        RangeCase{"HeaderInsideTheBlock",
                  {{710, 713, Kind::Checksum}, {720, 727, Kind::CertificateEntry}, kLastBlock},
                  kMalformed},
        RangeCase{"BlockPastTheEnd", {{600, 1000, Kind::Block}}, kMalformed}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
