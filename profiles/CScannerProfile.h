#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "IScanProfiles.h"

// The profile catalogue: the product's scan profiles as the ordered list that the profile-list
// reply shows, and as a map from profile name to profile file for the start-scan command.
// Not thread-safe: its owner serialises every call.
class CScannerProfile {
  public:
    // An empty `source` is the normal case: the catalogue then makes its own ScanProfiles.
    explicit CScannerProfile(std::shared_ptr<Quellon::Utilities::IScanProfiles> source);

    // Reads all profiles from the source, rebuilds both views and returns the list tree: one
    // child with the empty key per listed profile, in the order of the type order table.
    boost::property_tree::wptree LoadProfiles();

    // The file of the eligible profile named exactly `name`, or an empty text. Loads only
    // while the name-to-file view is empty.
    std::wstring GetProfileFile(const std::wstring& name);

  protected:
    std::shared_ptr<Quellon::Utilities::IScanProfiles> GetScanProfiles();
    void InitTypeOrder();

    std::multimap<std::int32_t, boost::property_tree::wptree> listEntries;
    std::map<std::wstring, std::wstring> profileFiles;
    std::map<std::int32_t, std::int32_t> typeOrder;
    std::shared_ptr<Quellon::Utilities::IScanProfiles> profileSource;
};
