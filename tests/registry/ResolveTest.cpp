/*
 * Checks how Resolve finds a service: a non-empty stored instance wins, otherwise the factory
 * registered under the type's key runs and must store one. A missing factory or a run that stores
 * nothing surfaces as a std::logic_error whose text is compared in full. The fixture clears the
 * shared container around each test and counts factory runs, which shows when a factory is spent.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "RegistryFixture.h"

namespace {

using namespace RegistryTest;

// Exceptions other than std::logic_error pass through to the test; the fixed text makes a call
// that did not throw fail the comparison.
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
    // The first run finished without throwing, so the factory is spent although it stored nothing;
    // this call fails without running it.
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
                // Rethrowing lets EXPECT_THROW see the exception after its text was checked.
                throw;
            }
        },
        std::runtime_error);
    fail = false;
    EXPECT_EQ(DiContainer::Resolve<IService>()->Value(), 5);
    // One run threw and one stored 5, so a throwing run does not use the factory up.
    EXPECT_EQ(factoryRuns, 2);
}

TEST_F(ResolveTest, EmptyInstanceCountsAsMissing) {
    Registry::GetInstanceMap().InsertOrAssign(kKey, nullptr);
    EXPECT_EQ(LogicErrorOf([] { DiContainer::Resolve<IService>(); }),
              "No factory function registered for: " + kKey);

    RegisterCountingFactory(
        [] { DiContainer::RegisterInstance<IService>(std::make_shared<Service>(9)); });
    // The null entry does not block creation: the factory's instance takes its place.
    EXPECT_EQ(DiContainer::Resolve<IService>()->Value(), 9);
    EXPECT_EQ(factoryRuns, 1);
}

TEST_F(ResolveTest, InstanceRemovedAfterItsFactoryRanIsNotCreatedAgain) {
    RegisterCountingFactory(
        [] { DiContainer::RegisterInstance<IService>(std::make_shared<Service>(1)); });
    DiContainer::Resolve<IService>();
    // Only the instance goes; the spent factory stays registered, so the error is the one for a
    // failed creation, not for a missing factory.
    Registry::GetInstanceMap().Erase(kKey);
    EXPECT_EQ(LogicErrorOf([] { DiContainer::Resolve<IService>(); }),
              "Creation of instance for " + kKey +
                  " failed. Did you try to create the instance after calling Clear()?");
    EXPECT_EQ(factoryRuns, 1);
}

}  // namespace
