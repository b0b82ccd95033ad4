// The real plug-in library, loaded as the host loads it, answering both commands from 8
// threads at once while the first of those calls bind its companion libraries: every request
// gets exactly one reply, and (under ThreadSanitizer) nothing races.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DiContainer.h"
#include "Latch.h"
#include "PluginHost.h"
#include "ProductServices.h"
#include "TempDirectory.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRequestsPerThread = 250;
constexpr int kRounds = 3;

// A start-scan request for "Quoted" passes every check up to the catalogue look-up, the
// scanner's signature check included, and is refused there: its profile file holds a double
// quote. So the command reaches both companion libraries and the catalogue without starting a
// process.
constexpr char kProfiles[] = R"([
    {"name": "Whole computer", "description": "All local drives", "file": "sysscan.qlp", "type": 11},
    {"name": "Quoted", "description": "", "file": "q.qlp\" /X=\"", "type": 7},
    {"name": "Quick scan", "description": "Memory", "file": "quick.qlp", "type": 7}
])";

class ConcurrentDeliveryTest : public testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::copy_file(SIGNED_SCANNER_PATH, product / "avscan");
        std::ofstream(product / "texts.json") << R"({"#FN_SCANNERMAIN": "avscan"})";
        std::ofstream(product / "profiles.json") << kProfiles;
        Host::RegisterProductServices(product.wstring());
    }
    void TearDown() override { Quellon::Utilities::DiContainer::Clear(); }

    TestSupport::TempDirectory directory;
    const std::filesystem::path product = directory.Path();
};

struct Tally {
    std::atomic<int> answeredOnce{0};
    std::atomic<int> misanswered{0};
};

void DeliverMany(Host::PluginHost& host, int thread, TestSupport::Latch& start, Tally& tally,
                 std::vector<std::wstring>& documents) {
    start.arrive_and_wait();
    for (int i = 0; i < kRequestsPerThread; ++i) {
        const bool list = (i + thread) % 2 == 0;
        auto request =
            Host::HostMessage::Request(list ? L"scanner.getprofilelist" : L"scanner.startscan");
        if (!list) request->SetValue(L"payload.profile", L"Quoted");
        const auto outcome = host.Deliver(request);
        const bool once = !outcome.failure && outcome.replies.size() == 1 &&
                          outcome.replies[0]->RepliesTo() == request->Id();
        if (!once || outcome.replies[0]->Success() != list) {
            ++tally.misanswered;
            continue;
        }
        ++tally.answeredOnce;
        if (list) documents.push_back(outcome.replies[0]->Payload().value_or(L""));
    }
}

TEST_F(ConcurrentDeliveryTest, EveryRequestIsAnsweredOnceWhileTheCompanionsBind) {
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // A fresh load each round: its companion imports start unbound.
        Host::PluginLibrary library(SCANNER_PLUGIN_PATH);
        Host::PluginHost host(library.EntryPoint());

        Tally tally;
        std::vector<std::vector<std::wstring>> documents(kThreads);
        TestSupport::Latch start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back(DeliverMany, std::ref(host), t, std::ref(start), std::ref(tally),
                                 std::ref(documents[t]));
        }
        for (auto& thread : threads) thread.join();

        EXPECT_EQ(tally.misanswered, 0);
        EXPECT_EQ(tally.answeredOnce, kThreads * kRequestsPerThread);
        // Each failed start-scan writes its line and the line about its cause.
        EXPECT_EQ(host.Connector()->LogLines().size(),
                  static_cast<std::size_t>(kThreads * kRequestsPerThread / 2 * 2));
        // Every list request saw the whole catalogue, never one that another request was
        // rebuilding.
        const std::wstring& first = documents[0].at(0);
        EXPECT_NE(first.find(L"\"name\": \"Quick scan\""), std::wstring::npos) << first;
        for (const auto& perThread : documents) {
            for (const auto& document : perThread) ASSERT_EQ(document, first);
        }
        host.ReleasePlugin();
    }
}

}  // namespace
