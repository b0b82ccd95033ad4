/*
 * Gives profile tests ready-made records and an in-memory source to put in place of the real
 * store. A test fills the source through its constructor or changes its public fields between
 * calls, and the next call sees the change.
 */
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "IScanProfiles.h"

namespace ProfileTests {

inline Quellon::Utilities::ScanProfile Profile(std::wstring name, std::int32_t type,
                                               std::wstring file = L"",
                                               std::wstring description = L"",
                                               std::int32_t excluded = 0) {
    Quellon::Utilities::ScanProfile profile;
    profile.name = std::move(name);
    profile.description = std::move(description);
    profile.file = std::move(file);
    // The cast takes type numbers that the enumeration need not name, so tests can pass values
    // such as 99 or -5.
    profile.type = static_cast<Quellon::Utilities::EProfileType>(type);
    profile.excluded = excluded;
    return profile;
}

// A profile source whose profiles a test sets and changes, counting how often it is asked.
class FakeProfileSource : public Quellon::Utilities::IScanProfiles {
  public:
    explicit FakeProfileSource(std::vector<Quellon::Utilities::ScanProfile> profiles = {})
        : profiles(std::move(profiles)) {}

    std::vector<Quellon::Utilities::ScanProfile> GetAllProfiles() override {
        // Counted before the throw, so failed calls are included.
        ++calls;
        if (failWith) throw std::runtime_error(failWith);
        return profiles;
    }
    std::wstring Create(const Quellon::Utilities::ScanProfile&) override {
        throw std::logic_error("the catalogue never creates profiles");
    }

    std::vector<Quellon::Utilities::ScanProfile> profiles;
    // Null lets calls succeed; a text makes each call throw with it.
    const char* failWith = nullptr;
    int calls = 0;
};

}  // namespace ProfileTests
