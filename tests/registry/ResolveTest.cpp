#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <stdexcept>
#include <thread>
#include <vector>

#include "DiContainer.h"

namespace {

using Quellon::Utilities::DiContainer;

// Test access to the registry's storage, for states that registration alone cannot make.
struct Registry : DiContainer {
    using DiContainer::GetFactoryMap;
    using DiContainer::GetInstanceMap;
};

struct IService {
    virtual ~IService() = default;
    virtual int Value() = 0;
};

struct Service : IService {
    explicit Service(int value) : value(value) {}
    int Value() override { return value; }
    int value;
};

const std::string kKey = typeid(IService).name();

class ResolveTest : public ::testing::Test {
  protected:
    void SetUp() override { DiContainer::Clear(); }
    void TearDown() override { DiContainer::Clear(); }

    // Registers a factory that counts its runs and behaves as `body` says.
    void RegisterCountingFactory(std::function<void()> body) {
        auto factory = std::make_unique<Quellon::Utilities::CallOnceFactory>();
        factory->createInstance = [this, body = std::move(body)] {
            ++factoryRuns;
            body();
        };
        Registry::GetFactoryMap().Insert(kKey, std::move(factory));
    }

    std::atomic<int> factoryRuns{0};
};

std::string LogicErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::logic_error& error) {
        return error.what();
    }
    return "<no std::logic_error>";
}

TEST_F(ResolveTest, KeyIsTheRunTimeTypeName) {
    EXPECT_EQ(DiContainer::KeyOf<IService>(), std::string(typeid(IService).name()));
}

TEST_F(ResolveTest, InstanceIsReturnedWithoutAnyFactory) {
    auto service = std::make_shared<Service>(7);
    DiContainer::RegisterInstance<IService>(service);
    auto resolved = DiContainer::Resolve<IService>();
    EXPECT_EQ(resolved.get(), service.get());
    EXPECT_EQ(resolved.use_count(), 3) << "shares ownership with the map and the test";
}

TEST_F(ResolveTest, FactoryRunsOnceAndItsInstanceIsFoundAfterwards) {
    RegisterCountingFactory(
        [] { DiContainer::RegisterInstance<IService>(std::make_shared<Service>(3)); });
    EXPECT_EQ(DiContainer::Resolve<IService>()->Value(), 3);
    EXPECT_EQ(DiContainer::Resolve<IService>()->Value(), 3);
    EXPECT_EQ(factoryRuns, 1);
}

TEST_F(ResolveTest, MissingFactoryNamesTheKey) {
    EXPECT_EQ(LogicErrorOf([] { DiContainer::Resolve<IService>(); }),
              "No factory function registered for: " + kKey);
}

TEST_F(ResolveTest, FactoryThatStoresNothingFailsEveryTimeButRunsOnce) {
    RegisterCountingFactory([] {});
    const std::string expected =
        "Creation of instance for " + kKey +
        " failed. Did you try to create the instance after calling Clear()?";
    EXPECT_EQ(LogicErrorOf([] { DiContainer::Resolve<IService>(); }), expected);
    EXPECT_EQ(LogicErrorOf([] { DiContainer::Resolve<IService>(); }), expected);
    EXPECT_EQ(factoryRuns, 1);
}

TEST_F(ResolveTest, FactoryThatThrowsIsRunAgainNextTime) {
    bool fail = true;
    RegisterCountingFactory([&fail] {
        if (fail) throw std::runtime_error("service unavailable");
        DiContainer::RegisterInstance<IService>(std::make_shared<Service>(5));
    });
    EXPECT_THROW(
        {
            try {
                DiContainer::Resolve<IService>();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "service unavailable");
                throw;
            }
        },
        std::runtime_error);
    fail = false;
    EXPECT_EQ(DiContainer::Resolve<IService>()->Value(), 5);
    EXPECT_EQ(factoryRuns, 2);
}

TEST_F(ResolveTest, EmptyInstanceCountsAsMissing) {
    Registry::GetInstanceMap().InsertOrAssign(kKey, nullptr);
    EXPECT_EQ(LogicErrorOf([] { DiContainer::Resolve<IService>(); }),
              "No factory function registered for: " + kKey);

    RegisterCountingFactory(
        [] { DiContainer::RegisterInstance<IService>(std::make_shared<Service>(9)); });
    EXPECT_EQ(DiContainer::Resolve<IService>()->Value(), 9);
    EXPECT_EQ(factoryRuns, 1);
}

TEST_F(ResolveTest, InstanceRemovedAfterItsFactoryRanIsNotCreatedAgain) {
    RegisterCountingFactory(
        [] { DiContainer::RegisterInstance<IService>(std::make_shared<Service>(1)); });
    DiContainer::Resolve<IService>();
    Registry::GetInstanceMap().Erase(kKey);
    EXPECT_EQ(LogicErrorOf([] { DiContainer::Resolve<IService>(); }),
              "Creation of instance for " + kKey +
                  " failed. Did you try to create the instance after calling Clear()?");
    EXPECT_EQ(factoryRuns, 1);
}

TEST_F(ResolveTest, ConcurrentFirstResolvesRunTheFactoryOnce) {
    RegisterCountingFactory([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        DiContainer::RegisterInstance<IService>(std::make_shared<Service>(11));
    });
    constexpr int kThreads = 8;
    std::barrier start(kThreads);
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
