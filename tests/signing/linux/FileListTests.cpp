// Where qlsign's files come from at release scale, with what only POSIX file systems hold:
// symbolic links and FIFOs in a tree, names with newlines in a list, folders that another
// account may not read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RunCommand.h"
#include "RunProgram.h"
#include "TestSupport.h"

namespace {

using namespace QLSignTest;
namespace fs = std::filesystem;

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

TestSupport::CommandResult Qlsign(const std::string& arguments) {
    return TestSupport::RunCommand(Quote(QLSIGN_TOOL) + " " + arguments + " 2>&1");
}

// A tree with a symbolic link and a FIFO in it: -r takes every regular file, sorted, and
// neither follows the link nor opens the FIFO.
TEST(QlsignFileList, ARecursiveSignAndVerifyTakeEveryRegularFileSorted) {
    TestSupport::TempDirectory dir;
    const fs::path tree = dir / "tree";
    for (const char* name : {"z.bin", "a/x.bin", "a/b/with blank.bin"}) {
        dir.Write(fs::path("tree") / name, Content(2000));
    }
    fs::create_symlink(dir / "outside.bin", tree / "link.bin");
    dir.Write("outside.bin", Content(2000, 9));
    ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0600), 0);

    const auto sign =
        Qlsign("sign -k " + Quote(QLSIGN_TEST_PRIVATE_KEY) + " -r " + Quote(tree.string()));
    ASSERT_EQ(sign.status, 0) << sign.out;
    const auto verify = Qlsign("verify -r " + Quote(tree.string()));
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_EQ(verify.out, (tree / "a/b/with blank.bin").string() + ": verified\n" +
                              (tree / "a/x.bin").string() + ": verified\n" +
                              (tree / "z.bin").string() + ": verified\n");
    EXPECT_EQ(ReadAll(dir / "outside.bin"), Content(2000, 9)) << "the link was followed";
}

TEST(QlsignFileList, PathsComeFromAListOneALineOrEndedByNuls) {
    TestSupport::TempDirectory dir;
    const fs::path blank = dir.Write("with blank.bin", Sign(Content(900, 1)));
    const fs::path newline = dir.Write("line\nbreak.bin", Sign(Content(900, 2)));
    const fs::path plain = dir.Write("plain.bin", Sign(Content(900, 3)));

    dir.Write("list", blank.string() + "\n\n" + plain.string() + "\n");
    const auto lines = Qlsign("verify --files-from " + Quote((dir / "list").string()));
    EXPECT_EQ(lines.status, 0) << lines.out;
    EXPECT_EQ(lines.out, blank.string() + ": verified\n" + plain.string() + ": verified\n");

    dir.Write("list0",
              newline.string() + std::string(1, '\0') + blank.string() + std::string(1, '\0'));
    const auto nuls = Qlsign("verify -0 --files-from - < " + Quote((dir / "list0").string()));
    EXPECT_EQ(nuls.status, 0) << nuls.out;
    EXPECT_EQ(nuls.out, newline.string() + ": verified\n" + blank.string() + ": verified\n");
}

// qlsign as a second account over a tree with a folder only root may read: -r names that
// folder with the system's reason, goes on with every other file, and exits 1; --json carries
// the folder as an entry of its own.
TEST(QlsignFileList, AnUnreadableFolderIsNamedAndTheRestOfTheTreeIsDone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run qlsign as nobody with setpriv";
    TestSupport::TempDirectory dir;
    const fs::path tree = dir / "tree";
    const std::vector<std::string> names = {"a/x.bin", "locked/deep/y.bin", "z.bin"};
    for (const std::string& name : names) dir.Write(fs::path("tree") / name, Content(1500));
    ASSERT_EQ(
        Qlsign("sign -k " + Quote(QLSIGN_TEST_PRIVATE_KEY) + " -r " + Quote(tree.string())).status,
        0);
    const std::string locked = (tree / "locked").string();
    ASSERT_EQ(::chmod(locked.c_str(), 0700), 0);
    const auto asNobody = [](std::vector<std::string> arguments) {
        std::vector<std::string> words = {"--reuid=nobody", "--regid=nogroup", "--clear-groups",
                                          QLSIGN_TOOL};
        words.insert(words.end(), arguments.begin(), arguments.end());
        return TestSupport::RunProgram("/usr/bin/setpriv", words);
    };

    const auto text = asNobody({"verify", "-r", tree.string()});
    EXPECT_EQ(text.status, 1) << text.err;
    EXPECT_EQ(text.err, "qlsign: " + locked + ": Permission denied\n");
    EXPECT_EQ(text.out, (tree / "a/x.bin").string() + ": verified\n" + (tree / "z.bin").string() +
                            ": verified\n");

    const auto json = asNobody({"verify", "--json", "-r", tree.string()});
    EXPECT_EQ(json.status, 1) << json.err;
    EXPECT_EQ(
        json.out.substr(0, json.out.find('\n') + 1),
        "{\"path\":\"" + locked +
            "\",\"verified\":false,\"code\":2,\"reason\":\"Permission denied\",\"key\":\"\"}\n");
    EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 3) << json.out;

    // Signing as nobody a tree that nobody owns, but for the locked folder: the rest is signed.
    for (const char* name : {"", "a", "a/x.bin", "z.bin"}) {
        const std::string path = (tree / name).string();
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;
    }
    // A copy of the key that is nobody's own.
    const fs::path key = dir.Write("key.pem", ReadAll(QLSIGN_TEST_PRIVATE_KEY));
    ASSERT_EQ(::chmod(key.c_str(), 0600), 0);
    ASSERT_EQ(::chown(key.c_str(), 65534, 65534), 0);
    const auto signed_ =
        asNobody({"sign", "-k", key.string(), "--replace", "--json", "-r", tree.string()});
    EXPECT_EQ(signed_.status, 1) << signed_.err;
    EXPECT_EQ(signed_.err, "qlsign: 2 signed, 1 failed, 0 skipped\n");
    EXPECT_EQ(signed_.out, "{\"path\":\"" + locked + "\",\"signed\":false,\"reason\":\"" + locked +
                               ": Permission denied\"}\n" + "{\"path\":\"" +
                               (tree / "a/x.bin").string() +
                               "\",\"signed\":true,\"reason\":\"\"}\n" + "{\"path\":\"" +
                               (tree / "z.bin").string() + "\",\"signed\":true,\"reason\":\"\"}\n");
}

}  // namespace
