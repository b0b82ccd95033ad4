// Where qlsign's files come from at release scale, with what only POSIX file systems hold:
// symbolic links and FIFOs in a tree, names with newlines in a list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "RunCommand.h"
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

}  // namespace
