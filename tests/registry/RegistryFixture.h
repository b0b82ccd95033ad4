#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "DiContainer.h"

namespace RegistryTest {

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

inline const std::string kKey = typeid(IService).name();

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

}  // namespace RegistryTest
