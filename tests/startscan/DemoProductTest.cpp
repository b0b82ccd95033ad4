// mbhost on a copy of the demo product: the signed demo scanner is started with the profile's
// file, and refused once a byte of it changes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ArgumentRecord.h"
#include "RunProgram.h"
#include "TempDirectory.h"
#include "TestPlatform.h"

namespace {

// stdout only; the log lines go to stderr.
struct MbhostRun {
    int status;
    std::string out;
};

// Places the test's values after the command name, so {"payload.profile=Quick scan"} becomes the
// fourth argument, and an empty list sends the command with no values at all.
MbhostRun Mbhost(const std::filesystem::path& product, const std::vector<std::string>& values) {
    std::vector<std::string> arguments{"--product-dir", product.string(), "scanner.startscan"};
    arguments.insert(arguments.end(), values.begin(), values.end());
    const TestSupport::ProgramResult run = TestSupport::RunProgram(MBHOST_PATH, arguments);
    return {run.status, run.out};
}

class DemoProductTest : public testing::Test {
  protected:
    void SetUp() override {
        product = directory.Path() / "demo product";
        std::filesystem::copy(DEMO_PRODUCT_DIR, product, std::filesystem::copy_options::recursive);
        // The copied directory may bring along a record from an earlier scan, which would pass for
        // this test's result. Removing a file that is absent is not an error.
        std::filesystem::remove(record());
    }
    std::filesystem::path record() const { return product / "last-scan.txt"; }

    TestSupport::TempDirectory directory;
    std::filesystem::path product;
};

TEST_F(DemoProductTest, StartsTheDemoScannerForANamedAndForTheDefaultProfile) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"payload.profile=Quick scan"}, product.string() + TestPlatform::kSeparator + "quick.qlp"},
        {{"payload.profile=Documents / pictures"}, DEMO_SHARED_PROFILES "/documents.qlp"},
        {{}, product.string() + TestPlatform::kSeparator + "sysscan.qlp"},
    };
    for (const auto& [values, profileFile] : cases) {
        SCOPED_TRACE(testing::PrintToString(values));
        // Without this, WaitForFile could return the previous case's record at once, before the
        // detached scanner has written its own.
        std::filesystem::remove(record());
        const MbhostRun run = Mbhost(product, values);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "{}\n");
        const auto arguments = StartScanTest::WaitForFile(record());
        ASSERT_TRUE(arguments) << "the demo scanner did not run";
        // The product path contains a blank, so a whole path on the first line shows that the
        // quoting held it together as one argument.
        EXPECT_EQ(*arguments, "/CFG=" + profileFile + "\n/GUIMODE=1\n");
    }
}

TEST_F(DemoProductTest, RefusesTheDemoScannerOnceAByteChanged) {
    {
        // Opening for both reading and writing keeps the rest of the file; the block closes the
        // stream, so the change is on disk before mbhost runs.
        std::fstream scanner(product / "avscan", std::ios::in | std::ios::out | std::ios::binary);
        scanner.seekg(200);
        // The exclusive or flips the lowest bit, so the byte differs whatever it was: 0x41 becomes
        // 0x40, and 0x40 becomes 0x41.
        const char byte = static_cast<char>(scanner.get() ^ 0x01);
        // Reading moved the shared file position on to 201, so it must go back to 200 to overwrite
        // the same byte.
        scanner.seekp(200);
        scanner.put(byte);
    }
    const MbhostRun run = Mbhost(product, {"payload.profile=Quick scan"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "{\"payload\":{\"errormsg\":\"Cannot start scanner\","
              "\"exceptionid\":\"statusArea.scanner.cannotLaunchScanException\"}}\n");
}

}  // namespace
