// A signed manifest of a release tree: qlsign verify --manifest finds files deleted, added and
// changed, a changed file that is still validly signed among them, and refuses a manifest that
// is not what the key signed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "TestSupport.h"

namespace {

using namespace QLSignTest;
namespace fs = std::filesystem;

class QlsignManifest : public testing::Test {
  protected:
    void SetUp() override {
        key_ = dir_.Write("key.pem", ReadAll(QLSIGN_TEST_PRIVATE_KEY)).string();
        fs::permissions(key_, fs::perms::owner_read | fs::perms::owner_write);
        tree_ = (dir_.Path() / "tree").string();
        for (const char* name : {"bin/avscan", "lib/a.so", "lib/b.so"}) {
            dir_.Write(fs::path("tree") / name, Sign(Content(4000, name[4])));
        }
        dir_.Write("tree/share/README", Content(300, 7));
        manifest_ = (dir_.Path() / "release.manifest").string();
        const auto made = Qlsign({"manifest", "-k", key_, "-r", tree_, "-o", manifest_});
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_EQ(made.err, "qlsign: " + manifest_ + ": 4 files, 3 of them signed\n");
    }

    TestSupport::ProgramResult Qlsign(const std::vector<std::string>& arguments) {
        return TestSupport::RunProgram(QLSIGN_TOOL, arguments);
    }

    TestSupport::ProgramResult Check(const std::string& manifest) {
        return Qlsign({"verify", "--manifest", manifest, "-r", tree_});
    }

    // A path below the tree as qlsign names it, with the platform's separator.
    std::string Shown(const std::string& path) const {
        return (fs::path(tree_) / fs::path(path).make_preferred()).string();
    }

    TestSupport::TempDirectory dir_;
    std::string key_;
    std::string tree_;
    std::string manifest_;
};

TEST_F(QlsignManifest, AnUntouchedTreeMatchesItsManifest) {
    // The manifest is a signed file of its own, and its text lists each file.
    EXPECT_EQ(VerifyFileCode(manifest_), 0);
    const Bytes bytes = ReadAll(manifest_);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.rfind("QLSign manifest 1\n", 0), 0u) << text;
    EXPECT_NE(text.find(" - share/README\n"), std::string::npos) << text;

    const auto run = Check(manifest_);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, Shown("bin/avscan") + ": verified\n" + Shown("lib/a.so") + ": verified\n" +
                           Shown("lib/b.so") + ": verified\n" + Shown("share/README") +
                           ": matches the manifest (not signed)\n");
    EXPECT_EQ(run.err, "");
}

// Deleted, added, and changed: a file signed anew with the same key verifies on its own, and is
// still not the file the manifest lists.
TEST_F(QlsignManifest, DeletedAddedAndChangedFilesAreEachNamed) {
    fs::remove(Shown("lib/a.so"));
    dir_.Write("tree/lib/planted.so", Sign(Content(4000, 42)));
    dir_.Write("tree/lib/b.so", Sign(Content(4000, 43)));
    const auto run = Check(manifest_);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_EQ(run.out, Shown("bin/avscan") + ": verified\n" + Shown("lib/a.so") +
                           ": missing: in the manifest, not in the tree\n" + Shown("lib/b.so") +
                           ": changed: its size or SHA-256 is not the manifest's; its own "
                           "signature: verified\n" +
                           Shown("lib/planted.so") +
                           ": added: not in the manifest; its own signature: verified\n" +
                           Shown("share/README") + ": matches the manifest (not signed)\n");

    const auto json = Qlsign({"verify", "--json", "--manifest", manifest_, "-r", tree_});
    EXPECT_EQ(json.status, 1);
    for (const char* state : {"\"manifest\":\"missing\"", "\"manifest\":\"changed\"",
                              "\"manifest\":\"added\"", "\"manifest\":\"matches\""}) {
        EXPECT_NE(json.out.find(state), std::string::npos) << state << "\n" << json.out;
    }
}

// A manifest edited after signing, one signed by a key the verifier does not trust, and one
// validly signed that is no manifest: each is refused before anything is checked against it.
TEST_F(QlsignManifest, AManifestThatIsNotTheSignedOneIsRefused) {
    Bytes tampered = ReadAll(manifest_);
    const std::string text(tampered.begin(), tampered.end());
    const std::size_t entry = text.find("lib/a.so");
    ASSERT_NE(entry, std::string::npos);
    tampered[entry + 4] = 'c';  // "lib/c.so": the entry now names another file
    const std::string edited = dir_.Write("edited.manifest", tampered).string();

    Bytes content(text.begin(),
                  text.begin() + static_cast<std::ptrdiff_t>(text.find("\n", entry) + 1));
    const std::string foreign =
        dir_.Write("foreign.manifest", QLSign::SignImage(content, OtherKey(), {})).string();
    const std::string notOne = dir_.Write("other.manifest", Sign(Content(500, 3))).string();

    struct Case {
        std::string manifest;
        std::string message;
    };
    const Case cases[] = {
        {edited, "qlsign: " + edited +
                     ": the manifest is not verified: the file does not match its signature"},
        {foreign, "qlsign: " + foreign +
                      ": the manifest is not verified: the signature block or the signature is "
                      "malformed: the signature does not open with this key (QLSign error code "
                      "8); nothing was checked against it\n"},
        {notOne, "qlsign: " + notOne + ": not a manifest: line 1: not \"QLSign manifest 1\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        const auto run = Check(c.manifest);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
    }
}

}  // namespace
