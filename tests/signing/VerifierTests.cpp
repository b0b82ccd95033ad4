// The verification procedure end to end: QLSignVerifyFile on files, and the same procedure on
// images in memory for the many ways a block can be wrong.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <set>
#include <thread>

#include "BlockFormat.h"
#include "ByteSource.h"
#include "ExecutableRanges.h"
#include "FindSignatureBlock.h"
#include "QLSignVerify.h"
#include "SignatureData.h"
#include "SignatureOpening.h"
#include "TestSupport.h"
#include "Utf8.h"
#include "Verifier.h"

namespace {

using namespace QLSign;
using namespace QLSignTest;

// Folds the entry point's two results into one number: 0 for a verified file, otherwise the error
// code. The code starts at -1, so a write on success and a missing write on failure both break the
// expectation below, and a caller can compare with a single value.
std::int32_t VerifyPath(const std::filesystem::path& path) {
    std::int32_t code = -1;
    const std::wstring wide = Quellon::Text::Utf8ToWide(path.string());
    const std::int16_t result = QLSignVerifyFile(wide.c_str(), &code);
    EXPECT_EQ(result == 1, code == -1) << "the code is written only on failure";
    return result == 1 ? 0 : code;
}

const char* FormName(BlockForm form) {
    return form == BlockForm::Text ? "Text" : "Binary";
}

// Carries the block form under test into the signer's options. A test that signs without Options()
// would not follow the parameter and would run the same way twice.
class VerifierForms : public testing::TestWithParam<BlockForm> {
  protected:
    SignOptions Options() const {
        SignOptions options;
        options.form = GetParam();
        return options;
    }
};
INSTANTIATE_TEST_SUITE_P(Forms, VerifierForms, testing::Values(BlockForm::Binary, BlockForm::Text),
                         [](const auto& info) { return FormName(info.param); });

// --- files ---

TEST_P(VerifierForms, SignedFilesVerifyThroughTheProductEntryPoint) {
    TestSupport::TempDirectory dir;
    // The one-byte file shows that the block supplies enough bytes for the header probe; without a
    // block, a file this short fails it, as the 63-byte case further down shows.
    for (const auto& [name, content] :
         {std::pair{"data", Content(10000)}, std::pair{"pe32", MakeExecutable(false)},
          std::pair{"pe64", MakeExecutable(true)}, std::pair{"tiny", Content(1)}}) {
        EXPECT_EQ(VerifyPath(dir.Write(name, Sign(content, Options()))), 0) << name;
    }
}

TEST(VerifyFile, FileSystemFailures) {
    TestSupport::TempDirectory dir;
    EXPECT_EQ(VerifyPath(dir.Path() / "missing"), kFileMissing);
    // A directory exists but is not a file that can be read.
    EXPECT_EQ(VerifyPath(dir.Path()), kCannotOpen);
    // An empty file opens but yields no bytes, so it counts as a failed read and not as a file
    // without a block.
    EXPECT_EQ(VerifyPath(dir.Write("empty", Bytes{})), kReadFailed);
    // The header probe needs the four-byte field at offset 60, which ends at byte 64; 63 bytes are
    // one too few. The 5000 bytes of the next case get past the probe, and the search for a block
    // fails instead.
    EXPECT_EQ(VerifyPath(dir.Write("short", Content(63))), kExecutableHeader);
    EXPECT_EQ(VerifyPath(dir.Write("unsigned", Content(5000))), kNoBlock);
}

TEST(VerifyFile, NullPathAndNullCode) {
    // Starts at 0, which is not the expected code, so the check proves that the call wrote it.
    std::int32_t code = 0;
    EXPECT_EQ(QLSignVerifyFile(nullptr, &code), 0);
    EXPECT_EQ(code, kMissingInput);
    EXPECT_EQ(QLSignVerifyFile(nullptr, nullptr), 0);

    TestSupport::TempDirectory dir;
    const std::wstring good =
        Quellon::Text::Utf8ToWide(dir.Write("good", Sign(Content(100))).string());
    const std::wstring bad = Quellon::Text::Utf8ToWide(dir.Write("bad", Content(100)).string());
    // The code pointer is optional for both outcomes: with null the caller still gets 1 or 0 as
    // the result. The second file fails after it was opened, so this covers more than the early
    // exit for a null path.
    EXPECT_EQ(QLSignVerifyFile(good.c_str(), nullptr), 1);
    EXPECT_EQ(QLSignVerifyFile(bad.c_str(), nullptr), 0);
}

TEST(VerifyFile, NonAsciiPath) {
    TestSupport::TempDirectory dir;
    // The literal is split because a hex escape takes in the hex digits that follow it: the f of
    // the next piece would otherwise become part of the escape before it.
    const auto path = dir.Write(
        "pr\xC3\xBC"
        "fung-\xE6\xB5\x8B\xE8\xAF\x95.dll",
        Sign(Content(100)));
    EXPECT_EQ(VerifyPath(path), 0);
}

// Eight threads make 20 rounds of two calls each, 320 in all, on the same two files. Good and bad
// files alternate, so a result or code leaking from one call into another shows up as a wrong
// count.
TEST(VerifyFile, ManyThreadsOnOneFile) {
    TestSupport::TempDirectory dir;
    const std::wstring good =
        Quellon::Text::Utf8ToWide(dir.Write("good", Sign(MakeExecutable(false, 300000))).string());
    Bytes tampered = Sign(Content(300000));
    // Byte 1000 lies in the content, far before the block. The block therefore still parses and
    // its signature opens, and the failure has to be kContentMismatch.
    tampered[1000] ^= 1;
    const std::wstring bad = Quellon::Text::Utf8ToWide(dir.Write("bad", tampered).string());
    // The threads only count wrong outcomes, and the test judges the sum once they are done. The
    // counter is atomic because they increment it at the same time.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                std::int32_t code = 0;
                if (QLSignVerifyFile(good.c_str(), &code) != 1) ++wrong;
                if (QLSignVerifyFile(bad.c_str(), &code) != 0 || code != kContentMismatch) ++wrong;
            }
        });
    }
    // The lambdas hold references to the paths and the counter, so the threads must end before the
    // counter is read and before these locals go away.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

// The file is closed on every path: verifying far more often than a process may hold files open.
// --- what the signature covers ---

// The signer's payload holds the digests of the whole original file, computed here with
// OpenSSL's one-shot digests independently of the code under test.
TEST_P(VerifierForms, PayloadHoldsTheStandardDigestsOfTheContent) {
    const Bytes content = Content(100000, 3);
    const Bytes image = Sign(content, Options());
    MemorySource source(image);
    SignatureBlock block;
    std::uint64_t blockTotal = 0;
    const auto length = static_cast<std::int64_t>(image.size());
    ASSERT_EQ(FindSignatureBlock(source, length, block, blockTotal), kNoError);
    const SignatureEntry* entry = nullptr;
    Signature signature{};
    OpenedBlock opened{};
    DigestRecord payload;
    // The steps build on each other: the block yields the entry, the entry says where the
    // signature lies, opening the signature with the public key yields the block of bytes, and
    // that holds the payload. ASSERT stops at the first failure because later steps would work on
    // unset values.
    ASSERT_EQ(SelectSignatureEntry(block, entry), kNoError);
    ASSERT_EQ(ReadSignature(source, length, block, blockTotal, *entry, signature), kNoError);
    ASSERT_EQ(OpenSignature(signature, SigningKey().Public(), opened), kNoError);
    ASSERT_EQ(ReadPayload(opened, payload), kNoError);

    std::uint8_t md5[16], sha256[32], headMd5[16];
    EVP_Digest(content.data(), content.size(), md5, nullptr, EVP_md5(), nullptr);
    EVP_Digest(content.data(), content.size(), sha256, nullptr, EVP_sha256(), nullptr);
    // The head digest covers the first 4096 bytes only. The content is 100000 bytes long, so the
    // head and the whole content cannot be mistaken for each other.
    EVP_Digest(content.data(), 4096, headMd5, nullptr, EVP_md5(), nullptr);
    EXPECT_EQ(payload.signedLength, content.size());
    EXPECT_EQ(std::memcmp(payload.contentMd5.data(), md5, 16), 0);
    EXPECT_EQ(std::memcmp(payload.contentSha256.data(), sha256, 32), 0);
    EXPECT_EQ(std::memcmp(payload.headMd5.data(), headMd5, 16), 0);
    // The opened bytes start with this six-byte word, signedLength follows at byte 6, and the
    // length of the payload stands at byte 240. At 174 bytes, the payload is followed by its inner
    // digest at 176, the next multiple of 16.
    EXPECT_EQ(std::memcmp(opened.data(), "QLSIGN", 6), 0);
    EXPECT_EQ(opened[240], 174);  // payloadLength
}

// The content occupies bytes 0 to 4999 of the image and the block follows. Inserting or removing a
// byte at 10 shifts the whole block by one, yet it is still found and opened, so only the digests
// reveal the change.
TEST_P(VerifierForms, ChangedContentDoesNotVerify) {
    const Bytes image = Sign(Content(5000), Options());
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        ErrorCode expected;
    };
    const Case cases[] = {
        {"first byte", [](Bytes& b) { b[0] ^= 0x01; }, kContentMismatch},
        {"last content byte", [](Bytes& b) { b[4999] ^= 0x80; }, kContentMismatch},
        // Nothing but the certificate table may follow the block's range.
        {"byte appended", [](Bytes& b) { b.push_back(0); }, kMalformed},
        {"byte inserted", [](Bytes& b) { b.insert(b.begin() + 10, 'x'); }, kContentMismatch},
        {"byte removed", [](Bytes& b) { b.erase(b.begin() + 10); }, kContentMismatch},
    };
    for (const Case& c : cases) {
        Bytes changed = image;
        c.change(changed);
        EXPECT_EQ(Verify(changed), c.expected) << c.name;
    }
}

// Pins which bytes of the block have no influence on the result: the gaps around it, the tags and
// the reserved fields. A verifier that starts to check one of them would turn down files it
// accepts today.
TEST_P(VerifierForms, BytesOfTheBlockThatNothingReadsMayChange) {
    SignOptions options = Options();
    options.preGap = 8;
    options.postGap = 8;
    const Bytes content = Content(5000);
    const Bytes image = Sign(content, options);
    ASSERT_EQ(Verify(image), kNoError);
    const bool text = GetParam() == BlockForm::Text;
    // The pre-gap of 8 comes between the content and the block. At the other end the post-gap of 8
    // and the 16-byte end marker are taken off the image size.
    const std::size_t block = content.size() + 8;
    const std::size_t endMarker = image.size() - 8 - 16;
    // The two forms have different field positions because numbers are written as hex digits in
    // the text form: the entry table starts 62 characters into a text block and 39 bytes into a
    // binary one. The tail's fields are counted backwards from the end marker.
    const std::size_t reservedHeader = block + (text ? 38 : 27);
    const std::size_t reservedEntry = block + (text ? 62 + 23 : 39 + 12);
    const std::size_t reservedTail = endMarker - (text ? 21 + 24 : 11 + 12);
    for (const std::size_t offset :
         {content.size(), block - 1,                                // pre-gap
          endMarker + 16, image.size() - 1,                         // post-gap
          block + 16, block + (text ? 26 : 21),                     // header tags
          endMarker - (text ? 13 : 7), endMarker - (text ? 3 : 2),  // trailer tags
          reservedHeader, reservedEntry, reservedTail}) {
        // Each offset starts from the untouched image, so a failure points to that one byte. XOR
        // with a nonzero value is certain to change it.
        Bytes changed = image;
        changed[offset] ^= 0x5A;
        EXPECT_EQ(Verify(changed), kNoError)
            << "offset " << offset - block << " from the block start";
    }
}

// The image itself is sound, as the second check shows by verifying it with the matching key.
// Under the built-in key the signature opens to bytes that make no valid payload, which is
// reported as a malformed block and not as changed content.
TEST_P(VerifierForms, SignatureOfAnotherKeyDoesNotOpen) {
    const Bytes image = SignImage(Content(1000), OtherKey(), Options());
    EXPECT_EQ(Verify(image), kMalformed);
    EXPECT_EQ(Verify(image, OtherKey().Public()), kNoError);
}

TEST(Verify, SignedTwiceTheLaterBlockCounts) {
    const Bytes once = Sign(Content(3000));
    // The signer refuses a signed file; the block is appended as a signer that did not would.
    const Bytes twice = SignWithBlock(once, BlockForm::Text, [](BlockLayout&) {});
    EXPECT_EQ(Verify(twice), kNoError);
    // The first block is plain content now.
    Bytes changed = twice;
    // Byte 3100 lies past the 3000 bytes of original content, inside what the first signing added.
    // The mismatch proves that the later block's digests cover those bytes.
    changed[3000 + 100] ^= 1;
    EXPECT_EQ(Verify(changed), kContentMismatch);
}

// --- the block and its entry table ---

struct BlockCase {
    const char* name;
    // Changes the layout before the block is written. An edit that alters the gaps or the number
    // of entries calls Refit afterwards; one that puts a wrong value into a single field does not,
    // so that the field disagrees with the rest.
    std::function<void(BlockLayout&)> edit;
    ErrorCode expected;
};

// GoogleTest finds this function by its name and argument type and prints the case name for a
// failing parameter; without it the output would be a dump of the struct's raw bytes.
void PrintTo(const BlockCase& c, std::ostream* os) {
    *os << c.name;
}

class BlockEdits : public testing::TestWithParam<std::tuple<BlockForm, BlockCase>> {};

TEST_P(BlockEdits, Verify) {
    const auto& [form, c] = GetParam();
    EXPECT_EQ(Verify(SignWithBlock(Content(2000), form, c.edit)), c.expected);
}

EntryLayout Entry(std::uint8_t kind, char letter) {
    EntryLayout entry;
    entry.kind = kind;
    entry.entryLetter = letter;
    return entry;
}

// Lengths in the text form count characters, two per byte, so 510 and 514 there are the same 255
// and 257 bytes as in the binary form. In the unaddressable case, 0xFFFFFF00 plus a 256-byte
// signature comes to 2^32, which no longer fits in 32 bits; it has a code of its own, apart from
// an offset that merely lies past the end of the file.
const BlockCase kBlockCases[] = {
    {"Unchanged", [](BlockLayout&) {}, kNoError},
    {"Gaps32",
     [](BlockLayout& l) {
         // 32 is the largest gap accepted, and here it stands on both sides at once. The next two
         // cases go one over the limit, one side at a time, so each side is known to be checked.
         l.preGap = l.postGap = 32;
         Refit(l);
     },
     kNoError},
    {"PreGap33",
     [](BlockLayout& l) {
         l.preGap = 33;
         Refit(l);
     },
     kMalformed},
    {"PostGap33",
     [](BlockLayout& l) {
         l.postGap = 33;
         Refit(l);
     },
     kMalformed},
    {"EmptyTable",
     [](BlockLayout& l) {
         // A table without entries and a table without an entry of kind 3 are told apart: this one
         // gives kMissingInput, the next kNoSignatureEntry.
         l.entries.clear();
         Refit(l);
     },
     kMissingInput},
    {"Kinds1And2Only",
     [](BlockLayout& l) {
         l.entries = {Entry(1, 'P'), Entry(2, 'P')};
         Refit(l);
     },
     kNoSignatureEntry},
    // The first entry of kind 3 is the signature; a signer writes it alone, and further
    // entries would be room that nothing reads.
    {"SignatureAfterOtherKinds",
     [](BlockLayout& l) {
         l.entries.insert(l.entries.begin(), {Entry(1, 'X'), Entry(2, 'Y')});
         Refit(l);
     },
     kMalformed},
    {"FirstKind3Counts",
     [](BlockLayout& l) {
         l.entries.insert(l.entries.begin(), Entry(3, 'Q'));
         Refit(l);
     },
     kMalformed},
    {"LaterKind3",
     [](BlockLayout& l) {
         // The genuine entry stays first and intact here, so the extra entry behind it is what
         // makes the block malformed.
         l.entries.push_back(Entry(3, 'Q'));
         Refit(l);
     },
     kMalformed},
    {"LetterQ", [](BlockLayout& l) { l.entries[0].entryLetter = 'Q'; }, kMalformed},
    {"LetterLowerP", [](BlockLayout& l) { l.entries[0].entryLetter = 'p'; }, kMalformed},
    {"DataLength255Bytes",
     [](BlockLayout& l) { l.entries[0].dataLength = l.form == BlockForm::Text ? 510 : 255; },
     kMalformed},
    {"DataLength257Bytes",
     [](BlockLayout& l) { l.entries[0].dataLength = l.form == BlockForm::Text ? 514 : 257; },
     kMalformed},
    // The signature is read from dataOffset alone.
    {"DataOffsetOneOff", [](BlockLayout& l) { l.entries[0].dataOffset += 1; }, kMalformed},
    {"DataOffsetPastTheFile", [](BlockLayout& l) { l.entries[0].dataOffset = l.endOffset; },
     kReadFailed},
    {"DataOffsetUnaddressable", [](BlockLayout& l) { l.entries[0].dataOffset = 0xFFFFFF00; },
     kOutOfResources},
    {"RangeOneByteShort", [](BlockLayout& l) { l.rangeLength -= 1; }, kMalformed},
    {"RangePastTheEnd", [](BlockLayout& l) { l.rangeLength += 1; }, kMalformed},
    {"EndOffsetBeyondTheFileStart", [](BlockLayout& l) { l.endOffset += 5000; }, kReadFailed},
    {"LowerCaseFormLetter",
     [](BlockLayout& l) { l.formLetter = l.form == BlockForm::Text ? 't' : 'b'; }, kNoBlock},
};

// Runs each case in both forms, under names such as Text_Gaps32. GoogleTest accepts only letters,
// digits and underscores in these names and wants them unique, so a new case needs a name of that
// kind.
INSTANTIATE_TEST_SUITE_P(Cases, BlockEdits,
                         testing::Combine(testing::Values(BlockForm::Binary, BlockForm::Text),
                                          testing::ValuesIn(kBlockCases)),
                         [](const auto& info) {
                             // One operand has to be a std::string, since two character pointers
                             // cannot be added.
                             return std::string(FormName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

TEST(TextForm, DigitsOfEitherCaseAndNonDigitsAsZero) {
    const Bytes content = Content(2000);
    EXPECT_EQ(Verify(SignWithBlock(content, BlockForm::Text,
                                   [](BlockLayout& l) { l.lowerCaseHex = true; })),
              kNoError);

    Bytes image = SignWithBlock(content, BlockForm::Text, [](BlockLayout&) {});
    // endOffset "00000292", rangeLength and the entry's dataOffset all begin with zeros; so
    // do some of the signature's hex pairs.
    const std::size_t block = content.size();
    // No gaps are set here, so the block begins right after the content and the 16-byte end marker
    // closes the file. The endOffset of 0x292 is 658, the distance between the two: 101 characters
    // up to the signature, 512 of signature and 45 of tail.
    const std::size_t endMarker = image.size() - 16;
    // The positions are those of endOffset, rangeLength and dataOffset, in this order. Their first
    // two digits become a letter just past f and a space; if both count as zero, "g 000292" still
    // reads as 0x292.
    for (const std::size_t at : {endMarker - 21, block + 28, block + 62 + 4}) {
        ASSERT_EQ(image[at], '0');
        image[at] = 'g';
        image[at + 1] = ' ';
    }
    int replaced = 0;
    // The signature's 512 hex digits start at 101, after the 62 characters of header and the 39 of
    // the entry. Steps of two visit the first digit of each pair, and only zeros are replaced, so
    // the bytes keep their values.
    for (std::size_t at = block + 101; at < block + 101 + 512; at += 2) {
        if (image[at] == '0') {
            image[at] = '~';
            ++replaced;
        }
    }
    // Had the signature no pair beginning with 0, the loop would have changed nothing and the
    // check below would prove nothing about the signature's digits.
    ASSERT_GT(replaced, 0);
    EXPECT_EQ(Verify(image), kNoError);
}

// Two characters per byte: an odd count is no second spelling of the even one below it.
TEST(TextForm, DataLengthCountsWholeBytes) {
    // Halving with the remainder dropped turns 513 into 256, the right length, so the odd count
    // itself has to be refused. 511 would become 255, which is wrong in any case.
    for (const std::uint32_t characters : {511u, 513u}) {
        SCOPED_TRACE(characters);
        EXPECT_EQ(
            Verify(SignWithBlock(Content(2000), BlockForm::Text,
                                 [&](BlockLayout& l) { l.entries[0].dataLength = characters; })),
            kMalformed);
    }
    EXPECT_EQ(Verify(SignWithBlock(Content(2000), BlockForm::Text,
                                   [](BlockLayout& l) { l.entries[0].dataLength = 512; })),
              kNoError);
}

// A signature value that ends in the last bytes of the file is read short.
TEST(Verify, SignatureCutShortByTheEndOfTheFile) {
    const Bytes image = SignWithBlock(Content(2000), BlockForm::Binary, [](BlockLayout& l) {
        // The file ends 16 bytes after endOffset, behind the end marker. The signature therefore
        // starts 100 bytes before the end, and 156 of its 256 bytes are missing.
        l.entries[0].dataOffset = l.endOffset + 16 - 100;
    });
    EXPECT_EQ(Verify(image), kReadFailed);
}

// --- the opened signature ---

OpenedBlock Unchanged(OpenedBlock block) {
    return block;
}

// Rewrites the inner digest after a test changed the payload: the MD5 of the first
// `payloadLength` bytes, at the next multiple of 16.
OpenedBlock WithInnerDigest(OpenedBlock block, std::size_t payloadLength = 174) {
    std::uint8_t md5[16];
    EVP_Digest(block.data(), payloadLength, md5, nullptr, EVP_md5(), nullptr);
    // Integer division rounds up to the digest's place: (174 + 15) / 16 * 16 is 176, while 160 is
    // already a multiple of 16 and stays 160.
    std::memcpy(block.data() + (payloadLength + 15) / 16 * 16, md5, 16);
    return block;
}

struct OpenedCase {
    const char* name;
    // Receives the bytes a valid signature would open to and returns the ones to sign in their
    // place. The signature itself is thus correct in each case, and the test reaches the checks
    // made after opening.
    std::function<OpenedBlock(OpenedBlock)> integer;
    ErrorCode expected;
};

class OpenedBlocks : public testing::TestWithParam<OpenedCase> {};

TEST_P(OpenedBlocks, VerifierForms) {
    for (const BlockForm form : {BlockForm::Binary, BlockForm::Text}) {
        EXPECT_EQ(Verify(SignWithOpenedBlock(Content(2000), form, GetParam().integer)),
                  GetParam().expected)
            << FormName(form);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenedBlocks,
    testing::Values(OpenedCase{"Unchanged", Unchanged, kNoError},
                    OpenedCase{"WrongInnerMd5",
                               [](OpenedBlock b) {
                                   // Byte 176 is the first of the inner digest. The next case does
                                   // the reverse: byte 100 belongs to the 174 bytes of payload,
                                   // and the digest is left as it was.
                                   b[176] ^= 1;
                                   return b;
                               },
                               kMalformed},
                    OpenedCase{"PayloadByteChanged",
                               [](OpenedBlock b) {
                                   b[100] ^= 1;
                                   return b;
                               },
                               kMalformed},
                    OpenedCase{"PayloadLength225",
                               [](OpenedBlock b) {
                                   // For 225 bytes the digest would start at (225 + 15) / 16 * 16
                                   // = 240, on top of the length field. 224 is the longest payload
                                   // whose digest, at 224 to 239, still fits in front of it.
                                   b[240] = 225;
                                   return b;
                               },
                               kMalformed},
                    OpenedCase{"PayloadLengthHighByte",
                               [](OpenedBlock b) {
                                   // The length field takes up bytes 240 to 243, lowest first. A
                                   // reader that looked at byte 240 alone would still see 174 and
                                   // accept the block.
                                   b[243] = 1;
                                   return b;
                               },
                               kMalformed},
                    // A shorter payload moves the inner digest: 160 bytes, digest at 160.
                    OpenedCase{"PayloadLength160",
                               [](OpenedBlock b) {
                                   b[240] = 160;
                                   return WithInnerDigest(b, 160);
                               },
                               kNoError},
                    // Filler after the digest is not covered by anything.
                    OpenedCase{"FillerChanged",
                               [](OpenedBlock b) {
                                   // The digest ends at 176 + 16 = 192 and the length field at
                                   // 243, so 200 lies between the two and 250 behind both.
                                   b[200] = 0xEE;
                                   b[250] = 0xEE;
                                   return b;
                               },
                               kNoError},
                    OpenedCase{"WrongTagWordWithRightDigest",
                               [](OpenedBlock b) {
                                   // The inner digest is made right again, so the refusal can come
                                   // only from the changed word at the start.
                                   b[0] = 'X';
                                   return WithInnerDigest(b);
                               },
                               kMalformed},
                    OpenedCase{"SignedLengthOff",
                               [](OpenedBlock b) {
                                   // Byte 6 belongs to signedLength. With the inner digest renewed
                                   // the payload is well formed, so the error appears only when it
                                   // is compared with the file, as kContentMismatch and not
                                   // kMalformed.
                                   b[6] += 1;
                                   return WithInnerDigest(b);
                               },
                               kContentMismatch},
                    // An integer of 255 significant bytes opens to those bytes at offset 0 and a
                    // zero at 255, not to a zero followed by them.
                    OpenedCase{"Integer255BytesLong",
                               [](OpenedBlock b) {
                                   // Moving the bytes up by one drops the last of them, which
                                   // loses nothing only while it is zero. The new first byte is
                                   // zero, so the integer signed has 255 significant bytes, and
                                   // opening it must give back the original block.
                                   EXPECT_EQ(b[255], 0);
                                   OpenedBlock shifted{};
                                   std::memcpy(shifted.data() + 1, b.data(), 255);
                                   return shifted;
                               },
                               kNoError}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Windows executables and Authenticode ---

// What an Authenticode tool does after QLSign: pad to 8 bytes, append the table, point the
// directory entry at it and update the checksum.
Bytes AppendCertificateTable(Bytes image, bool pe64, std::size_t tableSize) {
    while (image.size() % 8 != 0) image.push_back(0);
    // Taken after the padding and before the table is appended, so that it is where the table
    // starts.
    const auto offset = static_cast<std::uint32_t>(image.size());
    const Bytes table = Content(tableSize, 99);
    image.insert(image.end(), table.begin(), table.end());
    PutU32(image, CertificateEntryOffset(pe64), offset);
    PutU32(image, CertificateEntryOffset(pe64) + 4, static_cast<std::uint32_t>(tableSize));
    // This is no real checksum. The multiplier is odd, so the XOR changes the field for the table
    // sizes used here, and a different value is all the tests need because the field is not
    // signed. The checksum lies 88 bytes past the start of the PE header in both PE32 and PE32+.
    PutU32(image, kLfanew + 88,
           GetU32(image, kLfanew + 88) ^ static_cast<std::uint32_t>(tableSize * 2654435761u));
    return image;
}

Bytes RemoveCertificateTable(Bytes image, bool pe64) {
    // The cut uses the offset in the directory entry, so it has to come before the entry is
    // cleared. The image must have a table: with an offset of 0 nothing would be left of it.
    image.resize(GetU32(image, CertificateEntryOffset(pe64)));
    PutU32(image, CertificateEntryOffset(pe64), 0);
    PutU32(image, CertificateEntryOffset(pe64) + 4, 0);
    return image;
}

class Executables : public testing::TestWithParam<std::tuple<bool, BlockForm>> {
  protected:
    bool Pe64() const { return std::get<0>(GetParam()); }
    SignOptions Options() const {
        SignOptions options;
        options.form = std::get<1>(GetParam());
        return options;
    }
};
INSTANTIATE_TEST_SUITE_P(Layouts, Executables,
                         testing::Combine(testing::Bool(),
                                          testing::Values(BlockForm::Binary, BlockForm::Text)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "PE64_" : "PE32_") +
                                    FormName(std::get<1>(info.param));
                         });

TEST_P(Executables, ChecksumAndDirectoryEntryAreNotSigned) {
    Bytes image = Sign(MakeExecutable(Pe64()), Options());
    ASSERT_EQ(Verify(image), kNoError);
    // This change stays in the image for the next step. Since it still verifies, the mismatch
    // after the second change is due to byte 87 alone.
    PutU32(image, kLfanew + 88, 0xDEADBEEF);
    EXPECT_EQ(Verify(image), kNoError);
    image[kLfanew + 87] ^= 1;  // the byte before the checksum is signed
    EXPECT_EQ(Verify(image), kContentMismatch);
}

TEST_P(Executables, SignedLengthIsAMultipleOf8ForAnyContentLength) {
    // The remainders modulo 8 are 0, 1, 3 and 7. Whatever the content's length, the signed file
    // must end on a multiple of 8, so that a certificate table can follow without padding.
    for (const std::size_t body : {4096u, 4097u, 4099u, 4103u}) {
        const Bytes image = Sign(MakeExecutable(Pe64(), body), Options());
        EXPECT_EQ(image.size() % 8, 0u) << body;
        EXPECT_EQ(Verify(image), kNoError) << body;
    }
}

TEST_P(Executables, AuthenticodeAddedAfterSigningAndReplaced) {
    const Bytes signedImage = Sign(MakeExecutable(Pe64(), 4099), Options());
    const Bytes authenticode = AppendCertificateTable(signedImage, Pe64(), 1500);
    ASSERT_EQ(authenticode.size(), signedImage.size() + 1500) << "no padding before the table";
    EXPECT_EQ(Verify(authenticode), kNoError);
    // The second table has another size, so the size field, the checksum and the file's length all
    // differ from the first round, while the signed content is the same.
    const Bytes replaced =
        AppendCertificateTable(RemoveCertificateTable(authenticode, Pe64()), Pe64(), 2344);
    EXPECT_EQ(Verify(replaced), kNoError);
}

// Padding between the block and the table would fall into the signed content; the table no
// longer adjoins the block.
TEST_P(Executables, TableAfterPaddingDoesNotVerify) {
    SignOptions options = Options();
    options.postGap = 0;
    Bytes image = Sign(MakeExecutable(Pe64(), 4099), options);
    // With the post-gap fixed at 0 the signer cannot pad the file to a multiple of 8. Should 4099
    // bytes of body happen to give one, a body of 4100 does not; the assertion makes sure that the
    // helper really has to pad.
    if (image.size() % 8 == 0) image = Sign(MakeExecutable(Pe64(), 4100), options);
    ASSERT_NE(image.size() % 8, 0u);
    EXPECT_EQ(Verify(AppendCertificateTable(image, Pe64(), 1500)), kMalformed);
}

TEST_P(Executables, SigningAfterAuthenticode) {
    const Bytes authenticode = AppendCertificateTable(MakeExecutable(Pe64()), Pe64(), 1200);
    // By default the signer refuses an executable that already has a certificate table; the option
    // below lets it go on, and the result must verify.
    EXPECT_THROW(Sign(authenticode, Options()), SigningError);
    SignOptions options = Options();
    options.allowCertificateTable = true;
    EXPECT_EQ(Verify(Sign(authenticode, options)), kNoError);
}

// Bytes inserted at a section's raw data and declared as the certificate table leave the
// signed content as it was; the table must adjoin the block to be excluded.
TEST_P(Executables, InsertedBytesPassedOffAsTheCertificateTable) {
    const Bytes signedImage = Sign(MakeExecutable(Pe64()), Options());
    ASSERT_EQ(Verify(signedImage), kNoError);
    const std::size_t sectionData = 0x400;
    const Bytes payload = Content(512, 666);
    // The insertion moves the rest of the file, block included, up by 512 bytes, and the entry
    // then declares 0x400 to 0x600 as the table. Leaving that range out would give back the signed
    // bytes, so the digests could not tell; the position has to be checked.
    Bytes attack = signedImage;
    attack.insert(attack.begin() + sectionData, payload.begin(), payload.end());
    PutU32(attack, CertificateEntryOffset(Pe64()), sectionData);
    PutU32(attack, CertificateEntryOffset(Pe64()) + 4, static_cast<std::uint32_t>(payload.size()));
    EXPECT_EQ(Verify(attack), kMalformed);

    // Also after a genuine table was added: the entry can point only at the one table.
    Bytes withTable = AppendCertificateTable(signedImage, Pe64(), 800);
    withTable.insert(withTable.begin() + sectionData, payload.begin(), payload.end());
    // Only the offset is replaced. The size stays at the genuine table's 800, so the declared
    // range runs from 0x400 to 0x720, over the 512 inserted bytes and 288 of the original ones.
    PutU32(withTable, CertificateEntryOffset(Pe64()), sectionData);
    EXPECT_EQ(Verify(withTable), kMalformed);
}

TEST_P(Executables, CertificateTableRunningPastTheFile) {
    Bytes image = AppendCertificateTable(Sign(MakeExecutable(Pe64()), Options()), Pe64(), 1000);
    // The largest 32-bit size also overflows when it is added to the table's offset in 32 bits, so
    // a wrapped sum must not pass for an end inside the file.
    PutU32(image, CertificateEntryOffset(Pe64()) + 4, 0xFFFFFFFF);
    EXPECT_EQ(Verify(image), kMalformed);
}

TEST(Executables, HostileHeaderOffsetsFailTheProbe) {
    // Adding 88 to the first value wraps around in 32 bits, adding it to the second passes the
    // largest signed 32-bit number, and the third overflows nothing but lies far beyond the end of
    // the file.
    for (const std::uint32_t lfanew : {0xFFFFFFFFu, 0x7FFFFFF0u, 0x10000000u}) {
        Bytes image = Sign(MakeExecutable(false));
        PutU32(image, 60, lfanew);  // e_lfanew is signed content, but the probe comes first
        EXPECT_EQ(Verify(image), kExecutableHeader) << std::hex << lfanew;
    }
}

}  // namespace

namespace {

// --- the report of one pass ---

TEST(Examine, ReportsTheBlockTheRangesAndBothDigests) {
    const Bytes image = AppendCertificateTable(Sign(MakeExecutable(false, 5000)), false, 700);
    MemorySource source(image);
    const VerificationReport report =
        Examine(source, static_cast<std::int64_t>(image.size()), BuiltInPublicKeys());
    ASSERT_TRUE(report.Verified()) << report.cause;
    EXPECT_STREQ(report.cause, "");
    EXPECT_TRUE(report.executable);
    ASSERT_TRUE(report.block);
    EXPECT_EQ(report.block->formLetter, 'B');
    // The block starts exactly where the unsigned executable ended. The helper is called again
    // just for its size, which relies on it giving the same length for the same arguments.
    EXPECT_EQ(report.BlockStart(), static_cast<std::int64_t>(MakeExecutable(false, 5000).size()));
    std::vector<ExcludedRange::Kind> kinds;
    for (const ExcludedRange& r : report.ranges) kinds.push_back(r.kind);
    // The order matters as well as the kinds: the ranges are reported as they lie in the file,
    // from the header fields to the block and the table behind it.
    EXPECT_EQ(kinds,
              (std::vector{ExcludedRange::Kind::Checksum, ExcludedRange::Kind::CertificateEntry,
                           ExcludedRange::Kind::Block, ExcludedRange::Kind::CertificateTable}));
    EXPECT_TRUE(report.rangesAccepted);
    // The 12 bytes are the checksum's 4 and the directory entry's 8. The block and the table come
    // after the executable's own bytes, so they take nothing more from the count.
    EXPECT_EQ(report.signedLength, MakeExecutable(false, 5000).size() - 12);
    ASSERT_TRUE(report.expected && report.computed);
    EXPECT_EQ(report.expected->signedLength, report.signedLength);
    EXPECT_EQ(report.computed->contentSha256, report.expected->contentSha256);
    const std::array<std::uint8_t, 16> none{};
    EXPECT_EQ(report.computed->headMd5, none)
        << "verifying never compares the head digest, so it is not worked out";
    VerifyOptions describe;
    describe.describeAll = true;
    MemorySource again(image);
    const VerificationReport described =
        Examine(again, static_cast<std::int64_t>(image.size()), BuiltInPublicKeys(), describe);
    ASSERT_TRUE(described.computed && described.expected);
    EXPECT_EQ(described.computed->headMd5, described.expected->headMd5);
}

// Another key's signature opens to noise, or is not even below this key's modulus.
bool OpensWithAnotherKey(const char* cause) {
    // Compares only the opening words, so the rest of the message may differ with the way the
    // opening fails.
    return std::string_view(cause).starts_with("the signature does not open with this key");
}

TEST(Examine, DescribesAFileItCannotVerifyAsFarAsItCan) {
    const Bytes image = SignImage(Content(3000), OtherKey(), {});
    MemorySource source(image);
    const auto length = static_cast<std::int64_t>(image.size());

    const VerificationReport stopped = Examine(source, length, BuiltInPublicKeys());
    EXPECT_EQ(stopped.code, kMalformed);
    EXPECT_TRUE(OpensWithAnotherKey(stopped.cause)) << stopped.cause;
    EXPECT_FALSE(stopped.computed) << "the product's pass stops at the first failure";

    VerifyOptions describe;
    // With describeAll the pass goes on after the failure but keeps the first code and cause. The
    // content can still be digested because the block was found; the expected record stays empty
    // because it would have to come from the signature that did not open.
    describe.describeAll = true;
    const VerificationReport described = Examine(source, length, BuiltInPublicKeys(), describe);
    EXPECT_EQ(described.code, kMalformed);
    EXPECT_STREQ(described.cause, stopped.cause);
    EXPECT_FALSE(described.expected);
    ASSERT_TRUE(described.computed);
    EXPECT_EQ(described.computed->signedLength, 3000u);
}

TEST(Examine, EachCodeHasItsOwnReason) {
    const ErrorCode codes[] = {kFileMissing,      kCannotOpen, kOutOfResources, kMissingInput,
                               kExecutableHeader, kNoBlock,    kMalformed,      kContentMismatch,
                               kNoSignatureEntry, kReadFailed};
    // A set of strings compares the texts and not the pointers, so two codes that share a text
    // would make it smaller than the list of codes.
    std::set<std::string> reasons;
    for (const ErrorCode code : codes) reasons.insert(ReasonText(code));
    EXPECT_EQ(reasons.size(), std::size(codes));
    // 6 is the value of none of the codes listed above; a number without a meaning must still give
    // a text that can be shown.
    EXPECT_STREQ(ReasonText(static_cast<ErrorCode>(6)), "unknown error code");
}

}  // namespace
