// A private key that other users may read, or change, is a key that may be someone else's by
// now: qlsign warns of it, as GnuPG does, and signs all the same (the development key comes
// from git as 0644).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "RunProgram.h"
#include "TestSupport.h"

namespace {

using namespace QLSignTest;
namespace fs = std::filesystem;

TEST(QlsignKeyPermissions, AKeyOthersMayReadOrChangeIsUsedWithAWarning) {
    struct Case {
        mode_t mode;
        std::string exposure;  // empty: no warning
    };
    const Case cases[] = {
        {0600, ""},
        {0640, ""},
        {0400, ""},
        {0700, ""},
        {0644, "readable by other users (mode 0644)"},
        {0604, "readable by other users (mode 0604)"},
        {0602, "writable by other users (mode 0602)"},
        {0660, "writable by its group (mode 0660)"},
        {0620, "writable by its group (mode 0620)"},
        {0666, "readable and writable by other users, writable by its group (mode 0666)"},
        {0646, "readable and writable by other users (mode 0646)"},
    };
    TestSupport::TempDirectory dir;
    const fs::path key = dir.Write("key.pem", ReadAll(QLSIGN_TEST_PRIVATE_KEY));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode));
        ASSERT_EQ(::chmod(key.c_str(), c.mode), 0);
        const fs::path file = dir.Write("file.bin", Content(700));
        const TestSupport::ProgramResult run =
            TestSupport::RunProgram(QLSIGN_TOOL, {"sign", "-k", key.string(), file.string()});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, c.exposure.empty()
                               ? std::string()
                               : "qlsign: warning: " + key.string() + ": " + c.exposure +
                                     ": a private key should be 0600 or 0640\n");
        EXPECT_EQ(VerifyFileCode(file), 0) << "a warning must not stop the signing";
    }
}

}  // namespace
