// The start-scan command with the real companion libraries: a signed copy of the
// record_arguments program is the scanner, so the signature check and the start are real.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ArgumentRecord.h"
#include "FakeProductServices.h"
#include "GetMBPlugin.h"
#include "PluginHost.h"
#include "TempDirectory.h"
#include "TestPlatform.h"

namespace {

using Quellon::Utilities::DiContainer;
using StartScanTest::WaitForRecord;

// Sends start-scan requests through the plugin host to a scanner file on disk. Before each test
// the fixture writes these profiles and registers fake directories and texts; the test then
// installs a scanner copy, or none, and delivers a request naming a profile. A start is proved by
// the record the scanner leaves, a refusal by the reply's values and the host's log lines.
const std::string kProfiles = std::string(R"([
    {"name": "My scans", "description": "", "file": "my scans/weekly scan.qlp", "type": 6},
    {"name": "Documents", "description": "", "file": ")") +
                              TestPlatform::kAbsoluteRoot +
                              R"(/shared profiles/documents.qlp", "type": 7},
    {"name": "Backslash", "description": "", "file": "odd\\", "type": 7},
    {"name": "Backslashes", "description": "", "file": "C:\\scans\\\\", "type": 7}
])";

class StartSignedScannerTest : public testing::Test {
  protected:
    // The product path must be set first, since the fake directories are built from it. The text
    // "av scan" is also the file name InstallScanner copies to, so the two must change together.
    void SetUp() override {
        product = directory.Path() / "Quellon Product";
        directory.Write(product / "profiles.json", kProfiles);
        StartScanTest::RegisterServices(
            std::make_shared<StartScanTest::FakeDirectories>(product.wstring()),
            std::make_shared<StartScanTest::FakeTexts>([] { return std::wstring(L"av scan"); }));
    }
    void TearDown() override { DiContainer::Clear(); }

    std::filesystem::path InstallScanner(const char* source) {
        return directory.CopyProgram(source, product / "av scan");
    }

    std::shared_ptr<Host::HostMessage> Request(const std::wstring& profile) {
        auto request = Host::HostMessage::Request(L"scanner.startscan");
        request->SetValue(L"payload.profile", profile.c_str());
        return request;
    }

    TestSupport::TempDirectory directory;
    std::filesystem::path product;
};

TEST_F(StartSignedScannerTest, StartsTheSignedScannerWithTheExactArguments) {
    struct Case {
        std::wstring profile;
        std::string profileFile;
    };
    const std::string productText = product.string();
    const std::string sep = TestPlatform::kSeparator;
    const Case cases[] = {
        {L"My scans", productText + sep + "my scans/weekly scan.qlp"},
        {L"Documents", std::string(TestPlatform::kAbsoluteRoot) + "/shared profiles/documents.qlp"},
        {L"", productText + sep + "sysscan.qlp"},
        // Backslashes that end the file must not escape the quote that closes it.
        {L"Backslash", productText + sep + "odd\\"},
        {L"Backslashes", TestPlatform::kDrivePathsAreAbsolute
                             ? std::string("C:\\scans\\\\")
                             : productText + sep + "C:\\scans\\\\"},
    };
    const auto scanner = InstallScanner(SIGNED_RECORD_ARGUMENTS_PATH);
    Host::PluginHost host(&GetMBPlugin);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.profile));
        // The cases share one scanner path, so a record left by the previous case would satisfy
        // WaitForRecord at once.
        std::filesystem::remove(scanner.string() + ".record");
        const auto outcome = host.Deliver(Request(c.profile));
        ASSERT_EQ(outcome.replies.size(), 1u);
        EXPECT_TRUE(outcome.replies[0]->Success());

        const auto record = WaitForRecord(scanner);
        ASSERT_TRUE(record) << "the scanner did not run";
        // Blanks must not split the profile: "my scans/weekly scan.qlp" arrives inside one
        // argument, with no quotes left around it.
        const std::vector<std::string> expected{scanner.string(), "/CFG=" + c.profileFile,
                                                "/GUIMODE=1"};
        EXPECT_EQ(record->argv, expected);
    }
    EXPECT_TRUE(host.Connector()->LogLines().empty());
}

TEST_F(StartSignedScannerTest, RefusesAnUnsignedOrAlteredScannerAsIfItWereMissing) {
    struct Case {
        const char* what;
        const char* source;
        long alteredOffset;  // no change when 0; kEndMarker: the end marker's last byte
    };
    // Not simply the file's last byte: a signed executable may end in the block's gap, which
    // the signature leaves out.
    constexpr long kEndMarker = -1;
    const Case cases[] = {
        {"missing", nullptr, 0},
        {"unsigned", RECORD_ARGUMENTS_PATH, 0},
        {"code byte altered", SIGNED_RECORD_ARGUMENTS_PATH, 200},
        {"end marker altered", SIGNED_RECORD_ARGUMENTS_PATH, kEndMarker},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's copy. Removing a file that does not exist is no error, which
        // the first case relies on.
        std::filesystem::remove(product / "av scan");
        if (c.source != nullptr) {
            const auto scanner = InstallScanner(c.source);
            if (c.alteredOffset != 0) {
                long offset = c.alteredOffset;
                if (offset == kEndMarker) {
                    std::ifstream in(scanner, std::ios::binary);
                    const std::string bytes(std::istreambuf_iterator<char>(in), {});
                    const auto marker = bytes.rfind("62F3AB0132FQLCSE");
                    ASSERT_NE(marker, std::string::npos);
                    // The marker is 16 characters long, so adding 15 to its start gives its last
                    // byte: a marker at 1000 puts the offset at 1015.
                    offset = static_cast<long>(marker) + 15;
                }
                std::fstream file(scanner, std::ios::in | std::ios::out | std::ios::binary);
                file.seekg(offset);
                const auto at = file.tellg();
                const char byte = static_cast<char>(file.get() ^ 0x01);
                // A file stream needs a seek between reading and writing, and get() has moved one
                // byte on, so this returns to the byte just read.
                file.seekp(at);
                file.put(byte);
                // A failed seek, read or write leaves the stream in a failed state, so this one
                // check covers them all.
                ASSERT_TRUE(file.flush());
            }
        }
        Host::PluginHost host(&GetMBPlugin);
        auto request = Request(L"My scans");
        const auto outcome = host.Deliver(request);

        ASSERT_EQ(outcome.replies.size(), 1u);
        EXPECT_FALSE(outcome.replies[0]->Success());
        // The whole map is compared, so an extra value in the reply fails too, and the four cases
        // must look alike to the caller.
        const std::map<std::wstring, std::wstring> failure{
            {L"payload.errormsg", L"Cannot start scanner"},
            {L"payload.exceptionid", L"statusArea.scanner.cannotLaunchScanException"}};
        EXPECT_EQ(outcome.replies[0]->Values(), failure);
        const auto lines = host.Connector()->LogLines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].first, 4);
        EXPECT_EQ(lines[0].second, L"Cannot start scanner. Message: " + request->ToString());
        EXPECT_EQ(lines[1].first, 2);
        // rfind from position 0 matches only at the start of the line, so the text after this
        // prefix may differ by case.
        EXPECT_EQ(lines[1].second.rfind(L"Cause: The AV scanner file ", 0), 0u) << lines[1].second;
    }
}

}  // namespace
