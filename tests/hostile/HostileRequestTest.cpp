// Hostile requests and product data through the in-process host, with the real companion
// libraries, the real product services and the signed demo scanner: each case gets its
// specified reply, or a failure reply or error that says what is wrong, and never a crash.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "DiContainer.h"
#include "GetMBPlugin.h"
#include "HostileProduct.h"
#include "PluginHost.h"
#include "ProductServices.h"
#include "TestPlatform.h"
#include "Utf8.h"

namespace {

using HostileTest::HostileProduct;

const std::string kMegabyteName(1 << 20, 'x');

std::string Profile(const std::string& name, const std::string& file, int type = 7) {
    return R"({"name": ")" + name + R"(", "description": "", "file": ")" + file + R"(", "type": )" +
           std::to_string(type) + "}";
}

class HostileRequestTest : public testing::Test {
  protected:
    void SetUp() override { Host::RegisterProductServices(product.path.wstring()); }
    void TearDown() override { Quellon::Utilities::DiContainer::Clear(); }

    Host::Outcome StartScan(const std::optional<std::wstring>& profile) {
        auto request = Host::HostMessage::Request(L"scanner.startscan");
        if (profile) request->SetValue(L"payload.profile", profile->c_str());
        return host.Deliver(request);
    }
    Host::Outcome ProfileList() {
        return host.Deliver(Host::HostMessage::Request(L"scanner.getprofilelist"));
    }

    HostileProduct product;
    Host::PluginHost host{&GetMBPlugin};
};

struct StartedCase {
    const char* name;
    std::function<void(HostileProduct&)> arrange;
    std::optional<std::wstring> profile;
    std::wstring profileFile;  // relative to the product directory
};

const StartedCase kStartedCases[] = {
    {"MissingProfileValue", [](auto&) {}, std::nullopt, L"sysscan.qlp"},
    {"MegabyteUnknownName", [](auto&) {}, Quellon::Text::Utf8ToWide(kMegabyteName), L"sysscan.qlp"},
    {"MegabyteListedName",
     [](auto& p) { p.Write("profiles.json", "[" + Profile(kMegabyteName, "big.qlp") + "]"); },
     Quellon::Text::Utf8ToWide(kMegabyteName), L"big.qlp"},
    // A request cannot carry a NUL, so "Nul" must not reach the profile named "Nul\0name" by
    // way of a text cut short at its NUL.
    {"NameCutShortAtANulMatchesNothing",
     [](auto& p) { p.Write("profiles.json", "[" + Profile(R"(Nul\u0000name)", "nul.qlp") + "]"); },
     L"Nul", L"sysscan.qlp"},
};

void PrintTo(const StartedCase& c, std::ostream* out) {
    *out << c.name;
}

class HostileStartedTest : public HostileRequestTest,
                           public testing::WithParamInterface<StartedCase> {};

TEST_P(HostileStartedTest, StartsTheScannerWithTheExpectedProfile) {
    GetParam().arrange(product);
    const auto outcome = StartScan(GetParam().profile);

    ASSERT_FALSE(outcome.failure);
    ASSERT_EQ(outcome.replies.size(), 1u);
    EXPECT_TRUE(outcome.replies[0]->Success());
    EXPECT_TRUE(host.Connector()->LogLines().empty());
    const auto arguments = product.WaitForScan();
    ASSERT_TRUE(arguments) << "the scanner did not run";
    const std::string profileFile = (product.path / GetParam().profileFile).string();
    EXPECT_EQ(*arguments, (std::vector<std::string>{"/CFG=" + profileFile, "/GUIMODE=1"}));
}

INSTANTIATE_TEST_SUITE_P(Requests, HostileStartedTest, testing::ValuesIn(kStartedCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RefusedCase {
    const char* name;
    std::function<void(HostileProduct&)> arrange;
    std::wstring profile;
};

const RefusedCase kRefusedCases[] = {
    {"ScannerPathWithADoubleQuote",
     [](auto& p) {
         // Where no file can have such a name, the scanner is refused as missing.
         if (TestPlatform::kFileNamesMayHoldDoubleQuotes) p.CopyScanner("av\"scan");
         p.Write("texts.json", R"({"#FN_SCANNERMAIN": "av\"scan"})");
     },
     L"Quick scan"},
    {"ProfileFileWithADoubleQuote",
     [](auto& p) {
         p.Write("profiles.json", "[" + Profile("Quoted", R"(q.qlp\" /OTHER=\"x.qlp)") + "]");
     },
     L"Quoted"},
    // "avscan" exists and is signed: a name cut short at its NUL would start it.
    {"ScannerNameWithANul",
     [](auto& p) { p.Write("texts.json", R"({"#FN_SCANNERMAIN": "avscan\u0000.txt"})"); },
     L"Quick scan"},
    {"ProfileFileWithANul",
     [](auto& p) { p.Write("profiles.json", "[" + Profile("Nul file", R"(a\u0000b.qlp)") + "]"); },
     L"Nul file"},
    {"MegabyteScannerName",
     [](auto& p) { p.Write("texts.json", R"({"#FN_SCANNERMAIN": ")" + kMegabyteName + "\"}"); },
     L"Quick scan"},
    {"InvalidUtf8InTexts",
     [](auto& p) { p.Write("texts.json", "{\"#FN_SCANNERMAIN\": \"av\xC0\xAFscan\"}"); },
     L"Quick scan"},
    {"InvalidUtf8InProfiles",
     [](auto& p) { p.Write("profiles.json", "[" + Profile("Quick \xFF scan", "quick.qlp") + "]"); },
     L"Quick scan"},
    {"TruncatedProfiles",
     [](auto& p) { p.Write("profiles.json", "[" + Profile("Quick scan", "quick.qlp")); },
     L"Quick scan"},
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

class HostileRefusedTest : public HostileRequestTest,
                           public testing::WithParamInterface<RefusedCase> {};

TEST_P(HostileRefusedTest, GivesTheFailureReplyAndStartsNothing) {
    GetParam().arrange(product);
    const auto outcome = StartScan(GetParam().profile);

    ASSERT_FALSE(outcome.failure);
    ASSERT_EQ(outcome.replies.size(), 1u);
    const auto& reply = *outcome.replies[0];
    EXPECT_FALSE(reply.Success());
    const std::map<std::wstring, std::wstring> failure{
        {L"payload.exceptionid", L"statusArea.scanner.cannotLaunchScanException"},
        {L"payload.errormsg", L"Cannot start scanner"}};
    EXPECT_EQ(reply.Values(), failure);
    const auto lines = host.Connector()->LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].first, 4);
    EXPECT_EQ(lines[0].second.rfind(L"Cannot start scanner. Message: ", 0), 0u);
    EXPECT_EQ(lines[1].first, 2);
    EXPECT_EQ(lines[1].second.rfind(L"Cause: ", 0), 0u);
    EXPECT_FALSE(product.ScannerRan());
}

INSTANTIATE_TEST_SUITE_P(Requests, HostileRefusedTest, testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A store that cannot be read leaves the handler as an error naming the file, the line and its
// fault, and nothing else;
// the specified outcome is then no reply at all.
TEST_F(HostileRequestTest, UnreadableProfileStoreGivesNoReplyAndAnErrorNamingIt) {
    // Named as the product names it, with a forward slash on every platform.
    const std::string store = product.path.string() + "/profiles.json";
    struct Case {
        std::string content;
        std::string fault;
    };
    const Case cases[] = {
        {"[" + Profile("Quick \xFF scan", "quick.qlp") + "]", store + ":1: invalid code sequence"},
        // An encoded surrogate is no UTF-8 either.
        {"[" + Profile("ok", "\xED\xA0\x80.qlp") + "]", store + ":1: invalid code sequence"},
        // The array is never closed.
        {"[" + Profile("Quick scan", "quick.qlp"), store + ":1: unexpected end of data"},
        // A NUL byte where the first element would be: no value, though the text goes on.
        {std::string("[\0]", 3), store + ":1: expected a value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content.substr(0, 60));
        product.Write("profiles.json", c.content);
        const auto outcome = ProfileList();
        EXPECT_TRUE(outcome.replies.empty());
        ASSERT_TRUE(outcome.failure);
        try {
            std::rethrow_exception(outcome.failure);
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), c.fault);
        }
    }
    // The next request with a sound store is answered again.
    product.Write("profiles.json", "[" + Profile("Quick scan", "quick.qlp") + "]");
    EXPECT_EQ(ProfileList().replies.size(), 1u);
}

TEST_F(HostileRequestTest, ProfileListIgnoresABrokenTextsFile) {
    product.Write("texts.json", "{\"#FN_SCANNERMAIN\": \"\xC0\xAF\"");
    const auto outcome = ProfileList();
    ASSERT_EQ(outcome.replies.size(), 1u);
    EXPECT_TRUE(outcome.replies[0]->Success());
}

TEST_F(HostileRequestTest, ProfileListCarriesMegabyteNamesAndNulsWhole) {
    product.Write("profiles.json", "[" + Profile(kMegabyteName, "big.qlp", 11) + ", " +
                                       Profile(R"(Nul\u0000name)", "nul.qlp") + "]");
    const auto outcome = ProfileList();
    ASSERT_FALSE(outcome.failure);
    ASSERT_EQ(outcome.replies.size(), 1u);
    const auto payload = outcome.replies[0]->Payload();
    ASSERT_TRUE(payload);
    const std::wstring megabyteName = Quellon::Text::Utf8ToWide(kMegabyteName);
    EXPECT_NE(payload->find(L"\"name\": \"" + megabyteName + L"\",\n"), std::wstring::npos);
    EXPECT_NE(payload->find(L"\"name\": \"Nul\\u0000name\",\n"), std::wstring::npos);
    EXPECT_EQ(payload->find(L'\0'), std::wstring::npos);
}

}  // namespace
