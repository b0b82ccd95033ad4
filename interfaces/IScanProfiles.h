#pragma once

#include <string>
#include <vector>

#include "ScanProfile.h"

namespace Quellon::Utilities {

class IScanProfiles {
  public:
    virtual ~IScanProfiles() = default;
    // Every profile of the product, in the store's order.
    virtual std::vector<ScanProfile> GetAllProfiles() = 0;
    // Adds a profile to the store and returns its file.
    virtual std::wstring Create(const ScanProfile& profile) = 0;
};

}  // namespace Quellon::Utilities
