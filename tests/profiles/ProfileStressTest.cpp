/*
 * Runs two plug-in commands and a direct file lookup from several threads while a writer keeps
 * swapping the profile store between two versions. The expected lists are built as exact text, so
 * a reply that mixes versions matches neither. All threads leave one latch together, count their
 * answers in shared atomics, and are joined before the totals are compared. The store is written
 * and the services registered before the test builds its host.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "DiContainer.h"
#include "GetMBPlugin.h"
#include "Latch.h"
#include "PluginHost.h"
#include "ProductDirectory.h"
#include "ProductServices.h"
#include "Tolvane.h"

namespace {

using ProfileTests::ProductDirectory;

// Two versions of the store that a writer swaps while requests run. Each version is
// self-consistent: a list shows all of one version, a lookup finds the file of one version.
constexpr char kStoreA[] = R"([
    {"name": "Quick", "description": "A", "file": "a.qlp", "type": 7},
    {"name": "Whole", "description": "A", "file": "whole-a.qlp", "type": 11}
])";
// Version B differs from A in entry order, descriptions, file names, the type of Quick (6 instead
// of 7) and an additional entry, so a mixture shows.
constexpr char kStoreB[] = R"([
    {"name": "Whole", "description": "B", "file": "whole-b.qlp", "type": 11},
    {"name": "Quick", "description": "B", "file": "b.qlp", "type": 6},
    {"name": "Extra", "description": "B", "file": "extra.qlp", "type": 16}
])";

// Only id 11 gets isDefault "true", and the last entry goes without a comma: Quick with id 7 as
// last entry ends in "false", a closing brace and a newline.
std::wstring Entry(const wchar_t* name, const wchar_t* description, const wchar_t* id, bool last) {
    return std::wstring(L"        {\n            \"name\": \"") + name +
           L"\",\n            \"description\": \"" + description + L"\",\n            \"id\": \"" +
           id + L"\",\n            \"isDefault\": \"" +
           (std::wstring(id) == L"11" ? L"true" : L"false") + L"\"\n        }" +
           (last ? L"\n" : L",\n");
}

std::wstring Document(const std::wstring& entries) {
    return L"{\n    \"profiles\":\n    [\n" + entries + L"    ]\n}\n";
}

class ProfileStressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        product.WriteProfiles(kStoreA);
        Host::RegisterProductServices(product.path.wstring());
    }
    void TearDown() override { Quellon::Utilities::DiContainer::Clear(); }

    ProductDirectory product;
};

// Both commands from several threads at once, a third path looking names up directly as the
// start-scan command does, while the store changes underneath: every request gets exactly
// one reply, and every answer belongs wholly to one version of the store.
TEST_F(ProfileStressTest, ConcurrentCommandsAreEachAnsweredOnceAndConsistently) {
    // Store A holds Quick before Whole, yet the expected list starts with Whole, the type 11
    // entry; replies are compared character by character, so order and spacing count.
    const std::wstring documentA =
        Document(Entry(L"Whole", L"A", L"11", false) + Entry(L"Quick", L"A", L"7", true));
    const std::wstring documentB =
        Document(Entry(L"Whole", L"B", L"11", false) + Entry(L"Quick", L"B", L"6", false) +
                 Entry(L"Extra", L"B", L"16", true));

    Host::PluginHost host(&GetMBPlugin);
    // A reference cast throws std::bad_cast if the host holds another plug-in type; the lookup
    // threads need the concrete class to call GetRequestedProfileFile without Deliver.
    auto& plugin = dynamic_cast<Tolvane&>(*host.Plugin());

    constexpr int kThreadsPerKind = 3;
    constexpr int kRequestsPerThread = 150;
    std::atomic<int> listReplies{0}, scanReplies{0}, lookups{0}, faults{0};
    std::atomic<bool> stop{false};
    // Nine request threads and the writer make 10 arrivals; this count must change with the number
    // of threads, or the start is no longer common to them.
    TestSupport::Latch start(3 * kThreadsPerKind + 1);

    // The old value of faults decides, so the first five faults are reported in words and later
    // ones are just counted.
    auto fault = [&faults](const std::string& what) {
        if (faults++ < 5) ADD_FAILURE() << what;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreadsPerKind; ++t) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kRequestsPerThread; ++i) {
                const auto outcome =
                    host.Deliver(Host::HostMessage::Request(L"scanner.getprofilelist"));
                if (outcome.failure || outcome.replies.size() != 1) {
                    fault("profile list: not exactly one reply");
                    continue;
                }
                const auto payload = outcome.replies[0]->Payload();
                if (!outcome.replies[0]->Success() || !payload ||
                    (*payload != documentA && *payload != documentB)) {
                    fault("profile list: a document of neither store version");
                }
                ++listReplies;
            }
        });
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kRequestsPerThread; ++i) {
                auto request = Host::HostMessage::Request(L"scanner.startscan");
                request->SetValue(L"payload.profile", L"Quick");
                const auto outcome = host.Deliver(request);
                // No scanner in this product: every start is a failure reply, but a reply.
                if (outcome.failure || outcome.replies.size() != 1 ||
                    outcome.replies[0]->Success()) {
                    fault("start scan: not exactly one failure reply");
                    continue;
                }
                ++scanReplies;
            }
        });
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < kRequestsPerThread; ++i) {
                auto request = Host::HostMessage::Request(L"scanner.startscan");
                // Even rounds ask for Whole, odd ones for Quick; either version's file is
                // accepted, since the store may change at any moment.
                request->SetValue(L"payload.profile", i % 2 ? L"Quick" : L"Whole");
                const std::wstring file = plugin.GetRequestedProfileFile(request);
                const bool known = i % 2 ? (file == L"a.qlp" || file == L"b.qlp")
                                         : (file == L"whole-a.qlp" || file == L"whole-b.qlp");
                if (!known) fault("lookup gave a file of neither store version");
                ++lookups;
            }
        });
    }
    std::thread writer([&] {
        start.arrive_and_wait();
        for (int i = 0; !stop; ++i) {
            // SetUp left version A in place, so round 0 writes B, round 1 writes A, and so on.
            product.WriteProfiles(i % 2 ? kStoreA : kStoreB);
            std::this_thread::yield();
        }
    });
    // The writer is stopped after the request threads are done, so the store keeps changing for as
    // long as they run.
    for (auto& thread : threads) thread.join();
    stop = true;
    writer.join();

    EXPECT_EQ(faults, 0);
    // Each kind totals 3 * 150 = 450; the log must then hold exactly 900 lines, which leaves none
    // for the lists and lookups.
    EXPECT_EQ(listReplies, kThreadsPerKind * kRequestsPerThread);
    EXPECT_EQ(scanReplies, kThreadsPerKind * kRequestsPerThread);
    EXPECT_EQ(lookups, kThreadsPerKind * kRequestsPerThread);
    // Each failed start-scan writes its line and the line about its cause.
    EXPECT_EQ(host.Connector()->LogLines().size(),
              static_cast<std::size_t>(kThreadsPerKind * kRequestsPerThread * 2));
}

}  // namespace
