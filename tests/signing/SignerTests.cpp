// The signer's entry points: replacing an old block, signing through a symbolic link, writing
// to a stream, and the checks it makes before it writes a block.
#include <gtest/gtest.h>

#include <sstream>

#include "ByteSource.h"
#include "ContentDigest.h"
#include "Signer.h"
#include "TestSupport.h"
#include "Verifier.h"

namespace {

using namespace QLSign;
using namespace QLSignTest;
namespace fs = std::filesystem;

SignOptions Form(BlockForm form) {
    SignOptions options;
    options.form = form;
    return options;
}

// An Authenticode tool's table right after the block, as the signer leaves room for it.
Bytes WithCertificateTable(Bytes image) {
    PutU32(image, CertificateEntryOffset(false), static_cast<std::uint32_t>(image.size()));
    PutU32(image, CertificateEntryOffset(false) + 4, 800);
    const Bytes table = Content(800, 5);
    image.insert(image.end(), table.begin(), table.end());
    return image;
}

TEST(Signer, ASignedFileIsRefusedUnlessItsBlockIsReplaced) {
    struct Case {
        const char* name;
        Bytes original;
        Bytes signedBefore;  // the file as it is when it is signed again
        bool removesTable;
    };
    const Bytes plain = Content(5000);
    const Bytes executable = MakeExecutable(false, 5000);
    const Case cases[] = {
        {"binary block", plain, Sign(plain), false},
        {"text block with gaps", plain,
         Sign(plain, {.form = BlockForm::Text, .preGap = 32, .postGap = 32}), false},
        {"executable", executable, Sign(executable), false},
        {"executable with Authenticode after the block", executable,
         WithCertificateTable(Sign(executable)), true},
    };
    for (const Case& c : cases) {
        TestSupport::TempDirectory dir;
        const fs::path file = dir.Write("file", c.signedBefore);
        EXPECT_THROW(SignFile(file, file, SigningKey(), {}), SigningError) << c.name;
        EXPECT_EQ(ReadAll(file), c.signedBefore) << c.name << ": left as it was";

        SignOptions replace;
        replace.replace = true;
        const SignResult result = SignFile(file, file, SigningKey(), replace);
        EXPECT_TRUE(result.replacedBlock) << c.name;
        EXPECT_EQ(result.removedCertificateTable, c.removesTable) << c.name;
        // Nothing of the old block is left: the result is the original signed once.
        EXPECT_EQ(ReadAll(file), Sign(c.original)) << c.name;
    }
}

// A signed file inside another (an archive, say) is content of it, with or without --replace.
TEST(Signer, ABlockFollowedByContentIsContent) {
    Bytes archive = Sign(Content(2000));
    const Bytes more = Content(700, 9);
    archive.insert(archive.end(), more.begin(), more.end());
    for (const bool replace : {false, true}) {
        TestSupport::TempDirectory dir;
        const fs::path file = dir.Write("archive", archive);
        SignOptions options;
        options.replace = replace;
        EXPECT_FALSE(SignFile(file, file, SigningKey(), options).replacedBlock);
        EXPECT_EQ(ReadAll(file), Sign(archive));
    }
}

TEST(Signer, ReplaceOnAnUnsignedFileSignsIt) {
    TestSupport::TempDirectory dir;
    const fs::path file = dir.Write("file", Content(100));
    SignOptions replace;
    replace.replace = true;
    EXPECT_FALSE(SignFile(file, file, SigningKey(), replace).replacedBlock);
    EXPECT_EQ(ReadAll(file), Sign(Content(100)));
}

TEST(Signer, AMalformedOldBlockIsNotReplaced) {
    const Bytes image =
        SignWithBlock(Content(1000), BlockForm::Binary, [](BlockLayout& l) { l.rangeLength += 1; });
    TestSupport::TempDirectory dir;
    const fs::path file = dir.Write("file", image);
    SignOptions replace;
    replace.replace = true;
    try {
        SignFile(file, file, SigningKey(), replace);
        ADD_FAILURE() << "a block whose range is not its own was replaced";
    } catch (const SigningError& e) {
        EXPECT_NE(std::string(e.what()).find("rangeLength is not"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadAll(file), image);
}

TEST(Signer, ThroughASymbolicLinkTheTargetIsSignedAndTheLinkStays) {
    TestSupport::TempDirectory dir;
    fs::create_directories(dir.Path() / "lib");
    const fs::path target = dir.Write("lib/real.so", Content(3000));
    std::error_code noLinks;
    fs::create_symlink("lib/real.so", dir.Path() / "link.so", noLinks);  // relative to the link
    // Wine has no symbolic links (and Windows gives them to administrators only).
    if (noLinks) GTEST_SKIP() << "no symbolic links here: " << noLinks.message();
    fs::create_symlink(dir.Path() / "link.so", dir.Path() / "link-to-link.so");

    const SignResult result =
        SignFile(dir.Path() / "link-to-link.so", dir.Path() / "link-to-link.so", SigningKey(), {});
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "link.so"));
    EXPECT_TRUE(fs::is_symlink(dir.Path() / "link-to-link.so"));
    EXPECT_EQ(fs::canonical(result.written), fs::canonical(target));
    EXPECT_EQ(ReadAll(target), Sign(Content(3000)));
    EXPECT_EQ(fs::directory_iterator(dir.Path() / "lib")->path(), target) << "no file left over";
}

TEST(Signer, ToAStreamTheInputStaysAsItWas) {
    TestSupport::TempDirectory dir;
    const Bytes executable = MakeExecutable(true, 300000);
    const fs::path file = dir.Write("file", executable);
    std::ostringstream out;
    const SignResult result = SignFileToStream(file, out, SigningKey(), Form(BlockForm::Text));
    const std::string written = out.str();
    EXPECT_EQ(Bytes(written.begin(), written.end()), Sign(executable, Form(BlockForm::Text)));
    EXPECT_EQ(result.fileLength, written.size());
    EXPECT_TRUE(result.written.empty());
    EXPECT_EQ(ReadAll(file), executable);
}

TEST(Signer, OneAndTwoDigestThreadsSignAlike) {
    for (const Bytes& content :
         {Content(3 * kDigestChunkSize + 17), MakeExecutable(false, 900000), Content(1)}) {
        InterleavedDigests engine;
        SignOptions oneThread;
        oneThread.digests = &engine;
        EXPECT_EQ(SignImage(content, SigningKey(), oneThread), Sign(content));
    }
}

// A key whose private operation belongs to another key than its public half, as a token
// holding another key than the one named would be.
class MismatchedKey final : public RawRsaKey {
  public:
    PublicKey Public() const override { return SigningKey().Public(); }
    std::array<std::uint8_t, 256> Apply(
        const std::array<std::uint8_t, 256>& integer) const override {
        return OtherKey().Apply(integer);
    }
};

TEST(Signer, AKeyWhosePrivateOperationDoesNotMatchWritesNothing) {
    TestSupport::TempDirectory dir;
    const fs::path file = dir.Write("file", Content(1000));
    EXPECT_THROW(SignFile(file, file, MismatchedKey(), {}), SigningError);
    EXPECT_EQ(ReadAll(file), Content(1000));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator{}), 1);
}

}  // namespace
