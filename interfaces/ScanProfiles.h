#pragma once

#include <string>
#include <vector>

#include "IScanProfiles.h"

namespace Quellon::Utilities {

// Product utility library: the product's profile store, `<product directory>/profiles.json`,
// the product directory coming from IProductDirectories through the registry.
// Virtual functions are inline so that no module needs this library's vtable.
class ScanProfiles : public IScanProfiles {
  public:
    ScanProfiles() = default;
    ~ScanProfiles() override = default;

    std::vector<ScanProfile> GetAllProfiles() override { return ReadProductProfiles(); }
    std::wstring Create(const ScanProfile& profile) override { return AddProductProfile(profile); }

    static std::vector<ScanProfile> ReadProductProfiles();
    static std::wstring AddProductProfile(const ScanProfile& profile);
};

}  // namespace Quellon::Utilities
