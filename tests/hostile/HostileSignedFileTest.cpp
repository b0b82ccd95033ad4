// Signed files whose block fields sit at or past their limits, with the values that wrap 32-bit
// arithmetic, and files of 2 GiB and more: each is refused with its reason, or accepted where
// the format allows the value, and none is read out of bounds.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "QLSignVerify.h"
#include "TestSupport.h"

namespace {

using QLSign::BlockForm;
using QLSign::BlockLayout;
using QLSign::EntryLayout;
using QLSignTest::Bytes;

struct FieldCase {
    const char* name;
    std::function<void(BlockLayout&)> edit;
    QLSign::ErrorCode expected;
};

void PrintTo(const FieldCase& c, std::ostream* out) {
    *out << c.name;
}

const FieldCase kFieldCases[] = {
    // The most entries a table can hold, the signature last, in a block sized to hold them:
    // read in full, and refused, since a signer writes the signature entry alone.
    {"Entries255SignatureLast",
     [](BlockLayout& l) {
         EntryLayout other = l.entries[0];
         other.kind = 1;
         other.dataLength = 0;
         l.entries.insert(l.entries.begin(), 254, other);
         QLSignTest::Refit(l);
     },
     QLSign::kMalformed},
    {"Entries255NoSignature",
     [](BlockLayout& l) {
         l.entries.assign(255, l.entries[0]);
         for (auto& e : l.entries) e.kind = 2;
         QLSignTest::Refit(l);
     },
     QLSign::kNoSignatureEntry},
    {"RangeLengthZero", [](BlockLayout& l) { l.rangeLength = 0; }, QLSign::kMalformed},
    {"RangeLengthAtItsMaximum", [](BlockLayout& l) { l.rangeLength = 0xFFFFFFFF; },
     QLSign::kMalformed},
    // blockTotal = distance to the end + endOffset: wrapped in 32 bits it would land inside
    // the file.
    {"EndOffsetAtItsMaximum", [](BlockLayout& l) { l.endOffset = 0xFFFFFFFF; },
     QLSign::kReadFailed},
    {"EndOffsetZero", [](BlockLayout& l) { l.endOffset = 0; }, QLSign::kNoBlock},
    {"DataOffsetAtItsMaximum", [](BlockLayout& l) { l.entries[0].dataOffset = 0xFFFFFFFF; },
     QLSign::kOutOfResources},
    {"DataOffsetInTheTrailer", [](BlockLayout& l) { l.entries[0].dataOffset = l.endOffset - 8; },
     QLSign::kReadFailed},
    {"DataLengthZero", [](BlockLayout& l) { l.entries[0].dataLength = 0; }, QLSign::kMalformed},
    {"DataLengthAtItsMaximum", [](BlockLayout& l) { l.entries[0].dataLength = 0xFFFFFFFF; },
     QLSign::kMalformed},
};

class HostileBlockFields : public testing::TestWithParam<std::tuple<BlockForm, FieldCase>> {};

TEST_P(HostileBlockFields, GiveTheirCode) {
    const auto& [form, c] = GetParam();
    const Bytes image = QLSignTest::SignWithBlock(QLSignTest::Content(300), form, c.edit);
    EXPECT_EQ(QLSignTest::Verify(image), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileBlockFields,
                         testing::Combine(testing::Values(BlockForm::Binary, BlockForm::Text),
                                          testing::ValuesIn(kFieldCases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) == BlockForm::Text
                                                    ? "Text"
                                                    : "Binary") +
                                    std::get<1>(info.param).name;
                         });

// The gap fields at their maximum, written into the block in place (the signer would write
// that many gap bytes).
TEST(HostileGapFields, AtTheirMaximumAreMalformed) {
    for (const BlockForm form : {BlockForm::Binary, BlockForm::Text}) {
        const bool text = form == BlockForm::Text;
        BlockLayout layout;
        const Bytes image = QLSignTest::SignWithBlock(QLSignTest::Content(300), form,
                                                      [&](BlockLayout& l) { layout = l; });
        ASSERT_EQ(layout.postGap, 0u);
        const std::size_t blockStart = image.size() - layout.endOffset - 16;
        const std::size_t preGapField = blockStart + (text ? 18 : 17);
        const std::size_t postGapField = blockStart + layout.endOffset - (text ? 11 : 6);
        for (const std::size_t field : {preGapField, postGapField}) {
            Bytes edited = image;
            if (text) {
                std::fill_n(edited.begin() + static_cast<std::ptrdiff_t>(field), 8, 'F');
            } else {
                QLSignTest::PutU32(edited, field, 0xFFFFFFFF);
            }
            EXPECT_EQ(QLSignTest::Verify(edited), QLSign::kMalformed)
                << (text ? "text" : "binary") << (field == preGapField ? " preGap" : " postGap");
        }
    }
}

// The certificate table of an executable whose offset and size add up past 2^32: in 32 bits
// the table would end before it starts, or inside the file.
TEST(HostileExecutable, CertificateTableWrapping32BitsIsMalformed) {
    const Bytes signedImage = QLSignTest::Sign(QLSignTest::MakeExecutable(false));
    const std::size_t entry = QLSignTest::CertificateEntryOffset(false);
    struct Case {
        std::uint32_t offset;
        std::uint32_t size;
    };
    const auto end = static_cast<std::uint32_t>(signedImage.size());
    for (const Case c : {Case{end, 0xFFFFFFFF}, Case{0xFFFFFFF0, 0x20}, Case{end, 0u - end + 16}}) {
        Bytes image = signedImage;
        image.resize(image.size() + 64, 0xA5);
        QLSignTest::PutU32(image, entry, c.offset);
        QLSignTest::PutU32(image, entry + 4, c.size);
        EXPECT_EQ(QLSignTest::Verify(image), QLSign::kMalformed)
            << std::hex << c.offset << " + " << c.size;
    }
}

// Files past the 32-bit signed positions fail closed before anything is read. The larger one
// begins with a whole signed file, and its length modulo 2^32 is that file's length: a reader
// that kept the length in 32 bits would verify exactly the signed file.
TEST(HostileFileSize, FilesOf2GiBAndMoreFailClosed) {
    const Bytes signedImage = QLSignTest::Sign(QLSignTest::Content(300));
    ASSERT_EQ(QLSignTest::Verify(signedImage), QLSign::kNoError);
    TestSupport::TempDirectory directory;
    const auto path = directory.Write("large", signedImage);
    for (const std::uint64_t length :
         {std::uint64_t{1} << 31, (std::uint64_t{1} << 32) + signedImage.size()}) {
        // Sparse: the file takes no disk space.
        std::filesystem::resize_file(path, length);
        std::int32_t code = 0;
        EXPECT_EQ(QLSignVerifyFile(path.wstring().c_str(), &code), 0) << length;
        EXPECT_EQ(code, QLSign::kReadFailed) << length;
    }
}

}  // namespace
