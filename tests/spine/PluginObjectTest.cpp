/*
 * Checks the plug-in object that GetMBPlugin returns: its identity, its hooks, its command lookup,
 * its lifetime and when it creates its catalogue. The tests call the entry point through a
 * Host::PluginHost, or directly, and then question the object or deliver requests to it. The
 * fixture registers factories that count each resolution, so a test can tell whether creating an
 * object reached for a service. The product directory they supply is meant to be absent, so
 * scanner.startscan takes its failure path here.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "DiContainer.h"
#include "GetMBPlugin.h"
#include "IMasterTextReader.h"
#include "IProductDirectories.h"
#include "PluginHost.h"
#include "Tolvane.h"

namespace {

using Quellon::Utilities::DiContainer;

// Reads the plug-in object's catalogue member, which the object keeps to itself.
struct CatalogueOf : Tolvane {
    // Naming the member through the derived struct satisfies protected access, yet the resulting
    // member pointer applies to any Tolvane, so no cast to CatalogueOf is needed. The comparison
    // only looks at the pointer and does not create a catalogue.
    static bool Exists(Tolvane& plugin) {
        return (plugin.*(&CatalogueOf::profileCatalogue)) != nullptr;
    }
};

struct CountingDirectories : Quellon::Utilities::IProductDirectories {
    std::wstring GetProductDirectory() override { return L"/nonexistent/product"; }
};

struct CountingTexts : Quellon::Utilities::IMasterTextReader {
    std::wstring ReadText(const std::wstring&) override { return L"avscan"; }
};

class PluginObjectTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DiContainer::Clear();
        // The factories capture the fixture, so TearDown must clear the container before the
        // fixture and its counter go away.
        DiContainer::RegisterFactory<Quellon::Utilities::IProductDirectories>([this] {
            ++resolvedServices;
            return std::make_shared<CountingDirectories>();
        });
        DiContainer::RegisterFactory<Quellon::Utilities::IMasterTextReader>([this] {
            ++resolvedServices;
            return std::make_shared<CountingTexts>();
        });
    }
    void TearDown() override { DiContainer::Clear(); }

    static Tolvane& AsTolvane(Host::PluginHost& host) {
        // The reference form of dynamic_cast throws std::bad_cast if the entry point returned some
        // other type, so a wrong object ends the test instead of being used.
        return dynamic_cast<Tolvane&>(*host.Plugin());
    }

    std::atomic<int> resolvedServices{0};
};

TEST_F(PluginObjectTest, BaseClassReceivesTheConnectorAndTheIdentifier) {
    Host::PluginHost host(&GetMBPlugin);
    EXPECT_EQ(host.Plugin()->PluginId(), L"ScannerPlugin");
    EXPECT_EQ(host.Plugin()->GetCallbackConnector(), host.Connector());
    EXPECT_EQ(host.Plugin()->GetMessageBus(), host.Bus());
}

TEST_F(PluginObjectTest, HooksAnswerTrueBeforeAndAfterCommands) {
    Host::PluginHost host(&GetMBPlugin);
    EXPECT_TRUE(host.Plugin()->FirstHostHook());
    EXPECT_TRUE(host.Plugin()->SecondHostHook());
    host.Deliver(Host::HostMessage::Request(L"scanner.startscan"));
    EXPECT_TRUE(host.Plugin()->FirstHostHook());
    EXPECT_TRUE(host.Plugin()->SecondHostHook());
}

TEST_F(PluginObjectTest, RegistersExactlyTheTwoCommands) {
    Host::PluginHost host(&GetMBPlugin);
    for (const wchar_t* command : {L"scanner.startscan", L"scanner.getprofilelist"}) {
        EXPECT_NE(host.Plugin()->GetHandler(Host::HostMessage::Request(command)), nullptr)
            << "command " << testing::PrintToString(std::wstring(command));
    }
    // An unknown command, a known one in different case and an empty one all get a null handler:
    // lookup is exact and case-sensitive.
    for (const wchar_t* command : {L"scanner.stopscan", L"Scanner.StartScan", L""}) {
        EXPECT_EQ(host.Plugin()->GetHandler(Host::HostMessage::Request(command)), nullptr);
    }
}

TEST_F(PluginObjectTest, CreatingAndDestroyingTouchesNoServiceAndNoCatalogue) {
    {
        // The inner block destroys the host before the counter is read, so the check covers
        // destruction as well as creation.
        Host::PluginHost host(&GetMBPlugin);
        EXPECT_FALSE(CatalogueOf::Exists(AsTolvane(host)));
    }
    EXPECT_EQ(resolvedServices, 0);
}

TEST_F(PluginObjectTest, TwoEntryPointCallsGiveIndependentObjects) {
    Host::PluginHost first(&GetMBPlugin);
    Host::PluginHost second(&GetMBPlugin);
    ASSERT_NE(first.Plugin(), second.Plugin());

    first.Deliver(Host::HostMessage::Request(L"scanner.getprofilelist"));
    EXPECT_TRUE(CatalogueOf::Exists(AsTolvane(first)));
    EXPECT_FALSE(CatalogueOf::Exists(AsTolvane(second)))
        << "each object creates its own catalogue, on its own first command";

    // Each object's handlers answer on that object's own bus.
    auto outcome = second.Deliver(Host::HostMessage::Request(L"scanner.getprofilelist"));
    EXPECT_EQ(outcome.replies.size(), 1u);
    EXPECT_TRUE(CatalogueOf::Exists(AsTolvane(second)));
}

TEST_F(PluginObjectTest, EntryPointOwnsTheObjectAlone) {
    auto connector = std::make_shared<Host::HostConnector>(nullptr);
    auto plugin = GetMBPlugin(connector);
    // A count of 1 means the object left no shared pointer to itself behind, for example in a
    // handler, which would keep it alive for good.
    EXPECT_EQ(plugin.use_count(), 1);
    EXPECT_NE(dynamic_cast<Tolvane*>(plugin.get()), nullptr);
}

// A request whose only owner is the handler chain must live until handling ends: the start-
// scan failure path reads it after the command failed, to write the log line.
TEST_F(PluginObjectTest, RequestStaysAliveWhileItIsHandled) {
    Host::PluginHost host(&GetMBPlugin);
    auto request = Host::HostMessage::Request(L"scanner.startscan");
    // The weak pointer observes the request without owning it. After the move below, the handler
    // chain holds the sole reference, so expiry proves that nothing kept the request once handling
    // ended.
    std::weak_ptr<Host::HostMessage> watch = request;
    auto handler = host.Plugin()->GetHandler(request);
    ASSERT_NE(handler, nullptr);
    handler->Handle(std::move(request));
    EXPECT_TRUE(watch.expired());
    const auto lines = host.Connector()->LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second.rfind(L"Cannot start scanner. Message: {\"command\":", 0), 0u);
    EXPECT_EQ(lines[1].second.rfind(L"Cause: ", 0), 0u);
}

}  // namespace
