/*
 * Releases eight threads together to resolve a service that has no instance yet; they must all
 * receive the one object that a single factory run stores.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Latch.h"
#include "RegistryFixture.h"

namespace {

using namespace RegistryTest;

TEST_F(ResolveTest, ConcurrentFirstResolvesRunTheFactoryOnce) {
    RegisterCountingFactory([] {
        // The pause keeps the factory running long enough for other threads to call Resolve before
        // an instance is stored.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        DiContainer::RegisterInstance<IService>(std::make_shared<Service>(11));
    });
    constexpr int kThreads = 8;
    TestSupport::Latch start(kThreads);
    std::vector<IService*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[i] = DiContainer::Resolve<IService>().get();
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(factoryRuns, 1);
    for (auto* service : seen) EXPECT_EQ(service, seen.front());
}

}  // namespace
