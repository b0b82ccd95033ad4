#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "ConcurrentUnorderedMap.h"
#include "OnceFlag.h"

namespace Quellon::Utilities {

// A factory that the registry runs at most once successfully, to create a service and store
// it in the instance map under the same key.
struct CallOnceFactory {
    OnceFlag onceFlag;
    std::function<void()> createInstance;
};

// The process-wide service registry. Its two maps belong to the product utility library;
// the look-up and registration templates are compiled into whichever module uses them.
class DiContainer {
  public:
    using InstanceMap = ConcurrentUnorderedMap<std::string, std::shared_ptr<void>>;
    using FactoryMap = ConcurrentUnorderedMap<std::string, std::unique_ptr<CallOnceFactory>>;

    // The key of a service: the run-time type name of its interface.
    template <class T>
    static std::string KeyOf() {
        return typeid(T).name();
    }

    // The service registered for T, never empty; throws std::logic_error when none can be had.
    template <class T>
    static std::shared_ptr<T> Resolve() {
        const std::string key = KeyOf<T>();
        if (auto instance = GetInstanceMap().Get(key); instance && *instance) {
            return std::static_pointer_cast<T>(*instance);
        }

        CallOnceFactory* factory = nullptr;
        GetFactoryMap().Visit(
            key, [&](const std::unique_ptr<CallOnceFactory>& entry) { factory = entry.get(); });
        if (factory == nullptr) {
            throw std::logic_error("No factory function registered for: " + key);
        }
        factory->onceFlag.Run(factory->createInstance);

        auto instance = GetInstanceMap().Get(key);
        if (!instance || !*instance) {
            throw std::logic_error(
                "Creation of instance for " + key +
                " failed. Did you try to create the instance after calling Clear()?");
        }
        return std::static_pointer_cast<T>(*instance);
    }

    // Registration side, used by the product and its hosts.
    template <class T>
    static void RegisterInstance(std::shared_ptr<T> instance) {
        GetInstanceMap().InsertOrAssign(KeyOf<T>(), std::shared_ptr<void>(std::move(instance)));
    }

    // Registers `create` to make T on first Resolve; a factory already registered for T stays.
    template <class T>
    static bool RegisterFactory(std::function<std::shared_ptr<T>()> create) {
        auto factory = std::make_unique<CallOnceFactory>();
        factory->createInstance = [create = std::move(create)] { RegisterInstance<T>(create()); };
        return GetFactoryMap().Insert(KeyOf<T>(), std::move(factory));
    }

    // Empties both maps. Must not run while another thread resolves.
    static void Clear();

  protected:
    static InstanceMap& GetInstanceMap();
    static FactoryMap& GetFactoryMap();
};

}  // namespace Quellon::Utilities
