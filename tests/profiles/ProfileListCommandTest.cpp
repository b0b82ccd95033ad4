/*
 * Sends profile commands to the plug-in inside a host and checks the replies against a
 * profiles.json that the test writes. Two paths read that store: the list request loads it each
 * time, while the start-scan lookup works on the last load. The tests change the file between
 * calls to show when each path notices.
 */
#include <gtest/gtest.h>

#include "DiContainer.h"
#include "GetMBPlugin.h"
#include "PluginHost.h"
#include "ProductDirectory.h"
#include "ProductServices.h"
#include "Tolvane.h"
#include "WorkedExample.h"

namespace {

using ProfileTests::kWorkedExampleDocument;
using ProfileTests::ProductDirectory;

// Two of the four records are listed: Update drops out by its type 1 and Shares by its excluded
// flag. Whole computer comes last here but first in the reply, because type 11 is ordered before
// type 7.
constexpr char kWorkedExampleStore[] = R"([
    {"name": "Documents / pictures", "description": "", "file": "docs.qlp", "type": 7},
    {"name": "Update", "description": "after updates", "file": "update.qlp", "type": 1},
    {"name": "Shares", "description": "", "file": "shares.qlp", "type": 11, "excluded": 1},
    {"name": "Whole computer", "description": "All local drives", "file": "sysscan.qlp", "type": 11}
])";

class ProfileListCommandTest : public ::testing::Test {
  protected:
    void SetUp() override { Host::RegisterProductServices(product.path.wstring()); }
    // The container is shared by the whole process, so services registered for this directory must
    // not reach the next test.
    void TearDown() override { Quellon::Utilities::DiContainer::Clear(); }

    Host::Outcome RequestList() {
        return host.Deliver(Host::HostMessage::Request(L"scanner.getprofilelist"));
    }
    std::wstring FileFor(const std::wstring& name) {
        auto request = Host::HostMessage::Request(L"scanner.startscan");
        request->SetValue(L"payload.profile", name.c_str());
        // Asks the plug-in for the file directly, without delivering a start-scan command. The
        // reference cast throws std::bad_cast if the host holds another plug-in class.
        return dynamic_cast<Tolvane&>(*host.Plugin()).GetRequestedProfileFile(request);
    }

    ProductDirectory product;
    Host::PluginHost host{&GetMBPlugin};
};

TEST_F(ProfileListCommandTest, RepliesWithTheDocumentOfTheProductsStore) {
    product.WriteProfiles(kWorkedExampleStore);
    const auto request = Host::HostMessage::Request(L"scanner.getprofilelist");
    const auto outcome = host.Deliver(request);
    ASSERT_FALSE(outcome.failure);
    ASSERT_EQ(outcome.replies.size(), 1u);
    EXPECT_TRUE(outcome.replies[0]->Success());
    EXPECT_EQ(outcome.replies[0]->RepliesTo(), request->Id());
    EXPECT_EQ(outcome.replies[0]->Payload(), kWorkedExampleDocument);
}

TEST_F(ProfileListCommandTest, ProductWithoutAStoreListsNothing) {
    // No profiles.json has been written, which counts as an empty list and not as a failure.
    const auto outcome = RequestList();
    ASSERT_EQ(outcome.replies.size(), 1u);
    EXPECT_EQ(outcome.replies[0]->Payload(), L"{\n    \"profiles\": \"\"\n}\n");
}

TEST_F(ProfileListCommandTest, FailingStoreSendsNoReplyAndTheNextRequestRecovers) {
    product.WriteProfiles(kWorkedExampleStore);
    // Fills the start-scan view first; otherwise the lookup after the failure could not show that
    // the view was emptied.
    EXPECT_EQ(FileFor(L"Whole computer"), L"sysscan.qlp");

    product.WriteProfiles(R"([{"name": "Broken", "type": 7}])");
    const auto failed = RequestList();
    EXPECT_TRUE(failed.replies.empty());
    // Must stop the test here, as rethrowing a null exception pointer is undefined.
    ASSERT_TRUE(failed.failure);
    try {
        std::rethrow_exception(failed.failure);
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()), product.path.string() + "/profiles.json" +
                                                 ": profile 1: member \"description\" is missing");
    }
    // The failed load emptied the start-scan view, so a lookup loads again and fails too;
    // the start-scan command turns that into its failure reply.
    EXPECT_THROW(FileFor(L"Whole computer"), std::runtime_error);

    product.WriteProfiles(kWorkedExampleStore);
    const auto recovered = RequestList();
    ASSERT_EQ(recovered.replies.size(), 1u);
    EXPECT_EQ(recovered.replies[0]->Payload(), kWorkedExampleDocument);
}

TEST_F(ProfileListCommandTest, ListRequestRefreshesTheStartScanView) {
    product.WriteProfiles(
        R"([{"name": "Quick", "description": "", "file": "old.qlp", "type": 7}])");
    EXPECT_EQ(FileFor(L"Quick"), L"old.qlp");
    // The store has no such name, so the lookup falls back to sysscan.qlp.
    EXPECT_EQ(FileFor(L"Unknown"), L"sysscan.qlp");

    product.WriteProfiles(
        R"([{"name": "Quick", "description": "", "file": "new.qlp", "type": 7}])");
    EXPECT_EQ(FileFor(L"Quick"), L"old.qlp") << "lookups use the last load until a list request";
    ASSERT_EQ(RequestList().replies.size(), 1u);
    EXPECT_EQ(FileFor(L"Quick"), L"new.qlp");
}

}  // namespace
