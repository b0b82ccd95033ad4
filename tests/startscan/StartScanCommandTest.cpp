/*
 * Tests the start-scan command from request to reply, with the signature check and the program
 * start going through SystemSeams, which records them and lets a test dictate their results. The
 * base fixture lays out a product directory and registers fake services; its tests deliver
 * requests through a real Host::PluginHost. The derived fixtures swap the host side for mocks, to
 * pin down the order of log lines, reply and sending, and a table of failure cases shows how far
 * the command gets in each. SystemSeams and DiContainer are shared by the whole process, so SetUp
 * and TearDown reset both.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "DiContainer.h"
#include "FakeProductServices.h"
#include "GetMBPlugin.h"
#include "MockHost.h"
#include "PluginHost.h"
#include "SystemSeams.h"
#include "TempDirectory.h"
#include "TestPlatform.h"
#include "Tolvane.h"

namespace {

using Quellon::Utilities::DiContainer;
using StartScanTest::FakeDirectories;
using StartScanTest::FakeTexts;
using StartScanTest::SystemSeams;
using testing::_;
using testing::Return;
using testing::StrEq;

// Reads the plug-in object's catalogue member, which the object keeps to itself.
struct CatalogueOf : Tolvane {
    // Takes the base class because the mock fixture holds its plug-in as one; the reference cast
    // throws if the object is not a Tolvane.
    static bool Exists(IMessageBusConnectorBasePlugin& plugin) {
        return (dynamic_cast<Tolvane&>(plugin).*(&CatalogueOf::profileCatalogue)) != nullptr;
    }
};

// Relative files with and without blanks, an absolute file with blanks, and profiles that the
// catalogue does not offer (hidden type 1, excluded).
const std::string kProfiles = std::string(R"([
    {"name": "Quick scan", "description": "", "file": "quick.qlp", "type": 7},
    {"name": "My scans", "description": "", "file": "my scans/weekly scan.qlp", "type": 6},
    {"name": "Documents", "description": "", "file": ")") +
                              TestPlatform::kAbsoluteRoot +
                              R"(/shared profiles/documents.qlp", "type": 7},
    {"name": "Update check", "description": "", "file": "update.qlp", "type": 1},
    {"name": "Network shares", "description": "", "file": "shares.qlp", "type": 3, "excluded": 1},
    {"name": "Injected", "description": "", "file": "x.qlp\" /OTHER=\"y.qlp", "type": 7}
])";

class StartScanCommandTest : public testing::Test {
  protected:
    void SetUp() override {
        SystemSeams::Reset();
        product = directory.Path() / "Quellon Product";
        // The file has only to exist: its content is no real program, since checking and starting
        // it are left to SystemSeams.
        directory.Write(product / "avscan", "scanner");
        directory.Write(product / "profiles.json", kProfiles);
        directories = std::make_shared<FakeDirectories>(product.wstring());
        texts = std::make_shared<FakeTexts>([] { return std::wstring(L"avscan"); });
        StartScanTest::RegisterServices(directories, texts);
    }
    void TearDown() override {
        DiContainer::Clear();
        SystemSeams::Reset();
    }

    // Keeps two cases apart: nullopt leaves payload.profile out of the request, while an empty
    // string sets it to an empty value.
    static std::shared_ptr<Host::HostMessage> StartScanRequest(
        std::optional<std::wstring> profile) {
        auto request = Host::HostMessage::Request(L"scanner.startscan");
        if (profile) request->SetValue(L"payload.profile", profile->c_str());
        return request;
    }

    std::wstring ProductPath(const std::wstring& relative) const {
        return (product / relative).wstring();
    }

  public:
    TestSupport::TempDirectory directory;
    std::filesystem::path product;
    std::shared_ptr<FakeDirectories> directories;
    std::shared_ptr<FakeTexts> texts;
};

TEST_F(StartScanCommandTest, StartsTheScannerWithTheProfileFileOfTheRequest) {
    struct Case {
        std::optional<std::wstring> profile;  // no value at all when empty
        std::wstring profileFile;
    };
    // The file is neither listed in the catalogue nor written to disk, so the command falls back
    // on this name without needing the file to exist.
    const std::wstring defaultFile = ProductPath(L"sysscan.qlp");
    const Case cases[] = {
        {std::nullopt, defaultFile},
        {L"", defaultFile},
        {L"Unknown", defaultFile},
        {L"quick scan", defaultFile},  // names match exactly
        {L"Quick scan ", defaultFile},
        {L"Update check", defaultFile},    // hidden type
        {L"Network shares", defaultFile},  // excluded
        {L"Quick scan", ProductPath(L"quick.qlp")},
        {L"My scans", ProductPath(L"my scans/weekly scan.qlp")},
        {L"Documents",
         std::wstring(TestPlatform::kWideAbsoluteRoot) + L"/shared profiles/documents.qlp"},
    };
    // One host serves all the cases, so a request for an unknown profile must not affect the ones
    // after it.
    Host::PluginHost host(&GetMBPlugin);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.profile.value_or(L"(no value)")));
        // Clears the records of the previous case; otherwise the checks for exactly one
        // verification and one run would fail from the second case on.
        SystemSeams::Reset();
        const auto outcome = host.Deliver(StartScanRequest(c.profile));

        ASSERT_FALSE(outcome.failure);
        ASSERT_EQ(outcome.replies.size(), 1u);
        EXPECT_TRUE(outcome.replies[0]->Success());
        EXPECT_TRUE(outcome.replies[0]->Values().empty());
        // The check receives the bare path, whereas the start below receives the same path in
        // double quotes.
        EXPECT_EQ(SystemSeams::Verified(), std::vector<std::wstring>{ProductPath(L"avscan")});
        const auto runs = SystemSeams::Runs();
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].program, L"\"" + ProductPath(L"avscan") + L"\"");
        // The quotes surround the file and not the whole argument. For "My scans" the text is
        // /CFG="<product>/my scans/weekly scan.qlp" /GUIMODE=1, where the blanks in the path do
        // not split it.
        EXPECT_EQ(runs[0].arguments, L"/CFG=\"" + c.profileFile + L"\" /GUIMODE=1");
    }
    // Falling back on the default profile is an ordinary outcome, so even the unknown and hidden
    // names leave no log line.
    EXPECT_TRUE(host.Connector()->LogLines().empty());
}

TEST_F(StartScanCommandTest, EveryRequestResolvesBothServicesAndReadsTheFileNameAgain) {
    Host::PluginHost host(&GetMBPlugin);
    ASSERT_TRUE(host.Deliver(StartScanRequest(L"Quick scan")).replies.at(0)->Success());
    EXPECT_EQ(texts->scannerNameReads, 1);

    // Other services under the same keys: a plug-in that kept the first ones would still
    // start the first product's scanner.
    const auto otherProduct = directory.Path() / "Other Product";
    // This directory gets no profiles.json, yet "Quick scan" must still lead to quick.qlp below.
    // The name is thus looked up in the catalogue kept from the first request, while the relative
    // file is joined to the current product directory.
    directory.Write(otherProduct / "scanner 2", "scanner");
    auto otherTexts = std::make_shared<FakeTexts>([] { return std::wstring(L"scanner 2"); });
    StartScanTest::RegisterServices(std::make_shared<FakeDirectories>(otherProduct.wstring()),
                                    otherTexts);
    ASSERT_TRUE(host.Deliver(StartScanRequest(L"Quick scan")).replies.at(0)->Success());
    ASSERT_TRUE(host.Deliver(StartScanRequest(L"")).replies.at(0)->Success());

    // The first reader stays at its single read, and the second has one for each of the two later
    // requests.
    EXPECT_EQ(texts->scannerNameReads, 1);
    EXPECT_EQ(otherTexts->scannerNameReads, 2);
    // The seams are not reset between the requests, so runs[0] belongs to the first product and
    // the other two to the second.
    const auto runs = SystemSeams::Runs();
    ASSERT_EQ(runs.size(), 3u);
    const std::wstring otherScanner = L"\"" + (otherProduct / "scanner 2").wstring() + L"\"";
    EXPECT_EQ(runs[1].program, otherScanner);
    EXPECT_EQ(runs[1].arguments,
              L"/CFG=\"" + (otherProduct / "quick.qlp").wstring() + L"\" /GUIMODE=1");
    EXPECT_EQ(runs[2].program, otherScanner);
    EXPECT_EQ(runs[2].arguments,
              L"/CFG=\"" + (otherProduct / "sysscan.qlp").wstring() + L"\" /GUIMODE=1");
}

// The request, its reply and the host side are mocks here, to see what the command reads and
// the order of what it does.
class StartScanOutcomeTest : public StartScanCommandTest {
  protected:
    // The mock defaults are in place before the plug-in is created, so a bus requested during
    // construction is already available.
    void SetUp() override {
        StartScanCommandTest::SetUp();
        ON_CALL(*connector, GetMessageBus()).WillByDefault(Return(bus));
        ON_CALL(*request, GetCommand()).WillByDefault(Return(L"scanner.startscan"));
        ON_CALL(*request, ToString()).WillByDefault(Return(L"{request 7}"));
        plugin = GetMBPlugin(connector);
    }
    void TearDown() override {
        // The plug-in goes first, while the mocks it may still call have their defaults; clearing
        // them below removes those too.
        plugin.reset();
        // Expectations hold shared pointers to the other mocks; verifying now releases them.
        for (void* mock : {static_cast<void*>(connector.get()), static_cast<void*>(bus.get()),
                           static_cast<void*>(request.get()), static_cast<void*>(reply.get())}) {
            testing::Mock::VerifyAndClear(mock);
        }
        StartScanCommandTest::TearDown();
    }

    // Passes a copy of the shared pointer, so the fixture keeps the request for later checks. A
    // failed ASSERT leaves only this helper, not the calling test.
    void Handle() {
        auto handler = plugin->GetHandler(request);
        ASSERT_NE(handler, nullptr);
        handler->Handle(request);
    }

  public:
    // The connector and the request are nice mocks, so calls a test does not care about pass
    // silently. The bus and the reply are strict: an extra reply, a second send or an unplanned
    // value fails the test.
    std::shared_ptr<testing::NiceMock<StartScanTest::MockConnector>> connector =
        std::make_shared<testing::NiceMock<StartScanTest::MockConnector>>();
    std::shared_ptr<testing::StrictMock<StartScanTest::MockBus>> bus =
        std::make_shared<testing::StrictMock<StartScanTest::MockBus>>();
    std::shared_ptr<testing::NiceMock<StartScanTest::MockMessage>> request =
        std::make_shared<testing::NiceMock<StartScanTest::MockMessage>>();
    std::shared_ptr<testing::StrictMock<StartScanTest::MockMessage>> reply =
        std::make_shared<testing::StrictMock<StartScanTest::MockMessage>>();
    std::shared_ptr<Quellon::Utilities::IMessageBusConnectorBasePlugin> plugin;
};

TEST_F(StartScanOutcomeTest, StartedScanGetsABareSuccessReplyAndNoLogLine) {
    ON_CALL(*request, GetValue(_)).WillByDefault(Return(L"Quick scan"));
    EXPECT_CALL(*connector, Log(_, _)).Times(0);
    {
        // The reply has to be created before it is sent. As the strict reply mock has no
        // expectations here, setting any value on it would fail, which is what makes the success
        // reply bare.
        testing::InSequence order;
        EXPECT_CALL(*bus, CreateReply(std::shared_ptr<IMessage>(request), true))
            .WillOnce(Return(reply));
        EXPECT_CALL(*bus, Send(std::shared_ptr<IMessage>(reply))).WillOnce(Return(true));
    }
    Handle();
    EXPECT_EQ(SystemSeams::Runs().size(), 1u);
}

// One way for the command to fail, with how far it gets before that. The two counts and
// requestRead together locate the failure: false, 0, 0 is before the signature check, true, 1, 0
// is after reading the profile but before the start.
struct FailureCase {
    const char* name;
    // Runs after SetUp and after the default profile is set, so it can remove files, replace
    // services or override mock answers.
    std::function<void(StartScanOutcomeTest&)> arrange;
    bool requestRead;
    std::size_t signatureChecks;
    std::size_t runs;
    // What the log's line about the cause begins with, after "Cause: ".
    std::wstring cause;
};

const std::wstring kNotFound = L"The AV scanner file could not be found. File: ";

// The expected values fix the order of the steps: resolve the services and the name, find the
// file, check its signature, read the request, then start the program. A badly signed scanner
// therefore gives false, 1, 0, and a failed start gives true, 1, 1. The "Injected" profile is
// refused because the quote in its file name would close the quoted /CFG value early and turn the
// rest into a separate argument.
const FailureCase kFailureCases[] = {
    {"ScannerMissing", [](auto& t) { std::filesystem::remove(t.product / "avscan"); }, false, 0, 0,
     kNotFound},
    {"ScannerIsADirectory",
     [](auto& t) {
         std::filesystem::remove(t.product / "avscan");
         // Something still exists at the path, so a bare existence test would accept it; the
         // command has to insist on a file.
         std::filesystem::create_directory(t.product / "avscan");
     },
     false, 0, 0, kNotFound},
    {"ScannerBadlySigned",
     [](auto&) { SystemSeams::SetVerifier([](const std::wstring&) { return false; }); }, false, 1,
     0, L"The AV scanner file is corrupted. File: "},
    {"ScannerPathWithADoubleQuote",
     [](auto& t) {
         // The file is really created under that name, so where the platform allows it the refusal
         // is due to the quote and not to a missing file.
         t.directory.Write(t.product / "av\"scan", "scanner");
         t.texts->scannerFileName = [] { return std::wstring(L"av\"scan"); };
     },
     // Where no file can have such a name, it is refused as missing, before any check.
     false, TestPlatform::kFileNamesMayHoldDoubleQuotes ? 1u : 0u, 0,
     TestPlatform::kFileNamesMayHoldDoubleQuotes ? L"The AV scanner path contains a double quote."
                                                 : kNotFound},
    {"NoProductDirectoriesService",
     [](auto& t) { StartScanTest::RegisterServices(nullptr, t.texts); }, false, 0, 0,
     L"No factory function registered for: "},
    {"NoTextReaderService",
     [](auto& t) { StartScanTest::RegisterServices(t.directories, nullptr); }, false, 0, 0,
     L"No factory function registered for: "},
    {"TextReaderFails",
     [](auto& t) {
         // The explicit return type is needed because a body that only throws would be deduced as
         // returning void, which does not fit the function's type.
         t.texts->scannerFileName = []() -> std::wstring { throw std::runtime_error("no text"); };
     },
     false, 0, 0, L"no text"},
    {"RequestValueUnreadable",
     [](auto& t) {
         // A later ON_CALL takes precedence over an earlier one, so this replaces the "Quick scan"
         // answer that the test set first.
         ON_CALL(*t.request, GetValue(_))
             .WillByDefault(testing::Throw(std::invalid_argument("no such path")));
     },
     true, 1, 0, L"no such path"},
    {"ProfileFileWithADoubleQuote",
     [](auto& t) { ON_CALL(*t.request, GetValue(_)).WillByDefault(Return(L"Injected")); }, true, 1,
     0, L"The scan profile file contains a double quote."},
    {"ScannerCouldNotBeStarted", [](auto&) { SystemSeams::SetRunResult(0); }, true, 1, 1,
     L"The AV scanner could not be started. File: "},
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name; without it, the
// parameter would be printed as raw bytes.
void PrintTo(const FailureCase& failure, std::ostream* out) {
    *out << failure.name;
}

class StartScanFailureTest : public StartScanOutcomeTest,
                             public testing::WithParamInterface<FailureCase> {};

// The product's own log line and reply are the same whatever the cause; a second line, of a
// lower level, says what the cause was.
TEST_P(StartScanFailureTest, GivesTheSameLogLineAndFailureReplyAndALineAboutTheCause) {
    // Must come before arrange, or it would override the answers that some cases set up.
    ON_CALL(*request, GetValue(_)).WillByDefault(Return(L"Quick scan"));
    GetParam().arrange(*this);
    // Without an action of its own, this expectation falls back on the ON_CALL answer, so arrange
    // still decides what is returned or thrown. With Times(0), a single read fails the test.
    EXPECT_CALL(*request, GetValue(_)).Times(GetParam().requestRead ? 1 : 0);
    {
        // Both log lines come before the reply is created, and both values are set before it is
        // sent. The SetValue calls return false, gMock's default for bool, and the reply must be
        // sent all the same.
        testing::InSequence order;
        EXPECT_CALL(*connector,
                    Log(4, std::wstring(L"Cannot start scanner. Message: {request 7}")));
        EXPECT_CALL(*connector, Log(2, testing::StartsWith(L"Cause: " + GetParam().cause)));
        EXPECT_CALL(*bus, CreateReply(std::shared_ptr<IMessage>(request), false))
            .WillOnce(Return(reply));
        EXPECT_CALL(*reply, SetValue(StrEq(L"payload.exceptionid"),
                                     StrEq(L"statusArea.scanner.cannotLaunchScanException")));
        EXPECT_CALL(*reply, SetValue(StrEq(L"payload.errormsg"), StrEq(L"Cannot start scanner")));
        EXPECT_CALL(*bus, Send(std::shared_ptr<IMessage>(reply))).WillOnce(Return(true));
    }
    Handle();

    EXPECT_EQ(SystemSeams::Verified().size(), GetParam().signatureChecks);
    EXPECT_EQ(SystemSeams::Runs().size(), GetParam().runs);
    // Creating the catalogue is part of looking up the profile, so a command that fails before
    // reading the request must not have created one.
    if (!GetParam().requestRead) {
        EXPECT_FALSE(CatalogueOf::Exists(*plugin)) << "the catalogue was created";
    }
}

// Uses the case's name as the test name suffix, which GoogleTest requires to be unique and free of
// blanks and punctuation; a new entry in the table must keep to that.
INSTANTIATE_TEST_SUITE_P(Causes, StartScanFailureTest, testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Only standard exceptions become the failure reply; anything else is the host's to handle.
TEST_F(StartScanOutcomeTest, OtherExceptionsReachTheHostWithoutLogOrReply) {
    // An int does not derive from std::exception, so it passes through the command's handling. The
    // strict bus has no expectations here, so any attempt to reply would fail the test.
    texts->scannerFileName = []() -> std::wstring { throw 42; };
    EXPECT_CALL(*connector, Log(_, _)).Times(0);
    EXPECT_THROW(Handle(), int);
    EXPECT_TRUE(SystemSeams::Runs().empty());
}

}  // namespace
