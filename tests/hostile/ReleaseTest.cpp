// The host releases the plug-in object while one of its handlers runs, from inside that
// handler, and keeps a handler after the release. Run under AddressSanitizer (a handler that
// reaches the freed object is a use after free) and ThreadSanitizer by scripts/sanitize.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DiContainer.h"
#include "GetMBPlugin.h"
#include "IMasterTextReader.h"
#include "IProductDirectories.h"
#include "Latch.h"
#include "PluginHost.h"
#include "Utf8.h"

namespace {

using Quellon::Utilities::DiContainer;
using testing::HasSubstr;

// A product directory that runs `onCall` each time the plug-in asks for it: the seam through
// which a test stops a handler in the middle of its work.
struct HookedDirectories : Quellon::Utilities::IProductDirectories {
    explicit HookedDirectories(std::function<void()> onCall) : onCall(std::move(onCall)) {}
    std::wstring GetProductDirectory() override {
        if (onCall) onCall();
        return L"/nonexistent/product";
    }
    std::function<void()> onCall;
};

struct Texts : Quellon::Utilities::IMasterTextReader {
    std::wstring ReadText(const std::wstring&) override { return L"avscan"; }
};

// Both commands ask for the product directory halfway through: the start-scan command before
// it looks for the scanner (it then fails and logs through the object), the profile list inside
// the catalogue's load, while the object's catalogue and its lock are in use.
const wchar_t* const kCommands[] = {L"scanner.startscan", L"scanner.getprofilelist"};

class ReleaseTest : public ::testing::Test {
  protected:
    void SetUp() override { Hook({}); }
    void TearDown() override { DiContainer::Clear(); }

    void Hook(std::function<void()> onCall) {
        DiContainer::Clear();
        auto directories = std::make_shared<HookedDirectories>(std::move(onCall));
        DiContainer::RegisterInstance<Quellon::Utilities::IProductDirectories>(directories);
        DiContainer::RegisterInstance<Quellon::Utilities::IMasterTextReader>(
            std::make_shared<Texts>());
    }

    // The object holds two references to the host's connector; they go with it.
    static bool PluginAlive(const Host::PluginHost& host, long connectorUsesWithout) {
        return host.Connector().use_count() > connectorUsesWithout;
    }
    static long ConnectorUsesWithoutPlugin(const Host::PluginHost& host) {
        return host.Connector().use_count() - 2;
    }

    // The reply that a handler which ran to its end sends for `command`.
    static void ExpectAnswered(const Host::Outcome& outcome, const std::wstring& command) {
        EXPECT_FALSE(outcome.failure);
        ASSERT_EQ(outcome.replies.size(), 1u);
        EXPECT_EQ(outcome.replies[0]->Success(), command == L"scanner.getprofilelist");
    }
};

TEST_F(ReleaseTest, ReleaseWaitsForTheRunningHandlerWhichFinishes) {
    for (const std::wstring command : kCommands) {
        SCOPED_TRACE(testing::PrintToString(command));
        TestSupport::Latch entered(1);
        TestSupport::Latch resume(1);
        std::atomic<bool> first{true};
        Hook([&] {
            if (!first.exchange(false)) return;
            entered.count_down();
            resume.wait();
        });
        Host::PluginHost host(&GetMBPlugin);
        const long withoutPlugin = ConnectorUsesWithoutPlugin(host);

        auto delivered = std::async(
            std::launch::async, [&] { return host.Deliver(Host::HostMessage::Request(command)); });
        entered.wait();
        auto released = std::async(std::launch::async, [&] { host.ReleasePlugin(); });
        // The release cannot end while the handler is held inside the object. The wait only
        // bounds how long the test looks; a release that did not wait would end at once.
        EXPECT_EQ(released.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
        EXPECT_TRUE(PluginAlive(host, withoutPlugin));

        resume.count_down();
        released.get();
        ExpectAnswered(delivered.get(), command);
        EXPECT_FALSE(PluginAlive(host, withoutPlugin));
    }
}

// The host drops its last reference from inside the handler, on the handler's own thread:
// waiting there would wait for itself. The handler runs on and answers; the object goes when it
// returns.
TEST_F(ReleaseTest, ReleaseFromInsideTheHandlerDeletesTheObjectWhenItReturns) {
    for (const std::wstring command : kCommands) {
        SCOPED_TRACE(testing::PrintToString(command));
        Host::PluginHost* current = nullptr;
        std::atomic<bool> aliveAfterRelease{false};
        long withoutPlugin = 0;
        Hook([&] {
            current->ReleasePlugin();
            aliveAfterRelease = PluginAlive(*current, withoutPlugin);
        });
        Host::PluginHost host(&GetMBPlugin);
        current = &host;
        withoutPlugin = ConnectorUsesWithoutPlugin(host);

        auto delivered = std::async(
            std::launch::async, [&] { return host.Deliver(Host::HostMessage::Request(command)); });
        ExpectAnswered(delivered.get(), command);
        EXPECT_TRUE(aliveAfterRelease);
        EXPECT_FALSE(PluginAlive(host, withoutPlugin));
    }
}

TEST_F(ReleaseTest, HandlerKeptAfterTheReleaseRefusesTheRequest) {
    for (const std::wstring command : kCommands) {
        SCOPED_TRACE(testing::PrintToString(command));
        Host::PluginHost host(&GetMBPlugin);
        const long withoutPlugin = ConnectorUsesWithoutPlugin(host);
        auto request = Host::HostMessage::Request(command);
        auto kept = host.Plugin()->GetHandler(request);
        ASSERT_NE(kept, nullptr);
        host.ReleasePlugin();
        ASSERT_FALSE(PluginAlive(host, withoutPlugin));

        try {
            kept->Handle(request);
            ADD_FAILURE() << "a released object's handler ran";
        } catch (const std::runtime_error& error) {
            EXPECT_THAT(error.what(), HasSubstr("is no longer handled: its plug-in object was"));
            EXPECT_THAT(error.what(), HasSubstr(Quellon::Text::WideToUtf8(command)));
        }
        const auto outcome = host.Deliver(request);
        EXPECT_TRUE(outcome.replies.empty());
        EXPECT_TRUE(outcome.failure);
    }
}

// Requests keep arriving on several threads while the host releases the object: each one is
// either answered in full or refused, and none reaches the object after it is gone.
TEST_F(ReleaseTest, ReleaseAmidConcurrentRequests) {
    constexpr int kThreads = 4;
    Host::PluginHost host(&GetMBPlugin);
    const long withoutPlugin = ConnectorUsesWithoutPlugin(host);
    std::atomic<int> answered{0};
    std::atomic<int> refused{0};
    std::atomic<int> wrong{0};
    TestSupport::Latch start(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0;; ++i) {
                const std::wstring command = kCommands[(i + t) % 2];
                const auto outcome = host.Deliver(Host::HostMessage::Request(command));
                if (outcome.failure && outcome.replies.empty()) {
                    ++refused;
                    return;
                }
                if (outcome.failure || outcome.replies.size() != 1) ++wrong;
                ++answered;
            }
        });
    }
    start.arrive_and_wait();
    while (answered < 50) std::this_thread::yield();
    // A delivering thread may hold the last reference for a moment while it looks up a
    // handler; the object goes with that thread's reference then.
    host.ReleasePlugin();
    for (auto& thread : threads) thread.join();
    EXPECT_FALSE(PluginAlive(host, withoutPlugin));
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(refused, kThreads);
}

}  // namespace
