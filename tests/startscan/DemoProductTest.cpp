// mbhost on a copy of the demo product: the signed demo scanner is started with the profile's
// file, and refused once a byte of it changes.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ArgumentRecord.h"
#include "RunCommand.h"
#include "TestDirectory.h"

namespace {

// stdout only; the log lines go to stderr.
using MbhostRun = TestSupport::CommandResult;

std::string ShellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

MbhostRun Mbhost(const std::filesystem::path& product, const std::string& values) {
    const std::string command = ShellQuoted(MBHOST_PATH) + " --product-dir " +
                                ShellQuoted(product.string()) + " scanner.startscan " + values +
                                " 2>/dev/null";
    return TestSupport::RunCommand(command);
}

class DemoProductTest : public testing::Test {
  protected:
    void SetUp() override {
        product = directory.Path() / "demo product";
        std::filesystem::copy(DEMO_PRODUCT_DIR, product, std::filesystem::copy_options::recursive);
        std::filesystem::remove(record());
    }
    std::filesystem::path record() const { return product / "last-scan.txt"; }

    StartScanTest::TestDirectory directory;
    std::filesystem::path product;
};

TEST_F(DemoProductTest, StartsTheDemoScannerForANamedAndForTheDefaultProfile) {
    const std::pair<std::string, std::string> cases[] = {
        {"'payload.profile=Quick scan'", product.string() + "/quick.qlp"},
        {"'payload.profile=Documents / pictures'", "/srv/profiles/documents.qlp"},
        {"", product.string() + "/sysscan.qlp"},
    };
    for (const auto& [values, profileFile] : cases) {
        SCOPED_TRACE(values);
        std::filesystem::remove(record());
        const MbhostRun run = Mbhost(product, values);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "{}\n");
        const auto arguments = StartScanTest::WaitForFile(record());
        ASSERT_TRUE(arguments) << "the demo scanner did not run";
        EXPECT_EQ(*arguments, "/CFG=" + profileFile + "\n/GUIMODE=1\n");
    }
}

TEST_F(DemoProductTest, RefusesTheDemoScannerOnceAByteChanged) {
    {
        std::fstream scanner(product / "avscan", std::ios::in | std::ios::out | std::ios::binary);
        scanner.seekg(200);
        const char byte = static_cast<char>(scanner.get() ^ 0x01);
        scanner.seekp(200);
        scanner.put(byte);
    }
    const MbhostRun run = Mbhost(product, "'payload.profile=Quick scan'");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "{\"payload\":{\"errormsg\":\"Cannot start scanner\","
              "\"exceptionid\":\"statusArea.scanner.cannotLaunchScanException\"}}\n");
}

}  // namespace
