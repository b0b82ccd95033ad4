#pragma once

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace Quellon::Utilities {

// A hash map that several threads may search and insert into at once. Entries are never moved
// (node-based storage), so a value reached through Visit stays in place until it is erased.
// Header-only: the registry's maps are shared by modules that each compile this code.
template <class Key, class Value>
class ConcurrentUnorderedMap {
  public:
    // A copy of the value under `key`, if any.
    std::optional<Value> Get(const Key& key) const {
        std::shared_lock lock(mutex);
        auto found = entries.find(key);
        if (found == entries.end()) return std::nullopt;
        return found->second;
    }

    // Calls `visit(value)` under a shared lock; false when `key` is absent.
    template <class Visitor>
    bool Visit(const Key& key, Visitor&& visit) const {
        std::shared_lock lock(mutex);
        auto found = entries.find(key);
        if (found == entries.end()) return false;
        visit(found->second);
        return true;
    }

    // Inserts when `key` is absent; true when it inserted.
    bool Insert(const Key& key, Value value) {
        std::unique_lock lock(mutex);
        return entries.try_emplace(key, std::move(value)).second;
    }

    void InsertOrAssign(const Key& key, Value value) {
        std::unique_lock lock(mutex);
        entries.insert_or_assign(key, std::move(value));
    }

    bool Erase(const Key& key) {
        std::unique_lock lock(mutex);
        return entries.erase(key) != 0;
    }

    void Clear() {
        std::unique_lock lock(mutex);
        entries.clear();
    }

  private:
    mutable std::shared_mutex mutex;
    std::unordered_map<Key, Value> entries;
};

}  // namespace Quellon::Utilities
