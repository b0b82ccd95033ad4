#pragma once

#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "IScanProfiles.h"
#include "ProfileListEntry.h"
#include "ScanProfile.h"

// The profile catalogue: the product's scan profiles as the ordered list that the profile-list
// reply shows, and as a map from profile name to profile file for the start-scan command.
// Not thread-safe: its owner serialises every call.
class CScannerProfile {
  public:
    // An empty `source` is the normal case: the catalogue then makes its own ScanProfiles.
    explicit CScannerProfile(std::shared_ptr<Quellon::Utilities::IScanProfiles> source);

    // Reads all profiles from the source, rebuilds the name-to-file view and returns the listed
    // profiles in the order of the type order table, those of one type in source order. The
    // list is the caller's: the catalogue keeps none between loads.
    ProfileList LoadProfileList();

    // LoadProfileList in three steps, for an owner that serialises the catalogue with a lock but
    // need not hold it while the source reads a large store: BeginLoad (under the lock) clears
    // the name-to-file view and gives the source; BuildViews (without it: it reads only the
    // fixed type order) turns the source's profiles into the list and a new view; InstallFiles
    // (under the lock) puts that view in place.
    struct Views {
        ProfileList list;
        std::map<std::wstring, std::wstring> files;
    };
    std::shared_ptr<Quellon::Utilities::IScanProfiles> BeginLoad();
    Views BuildViews(std::vector<Quellon::Utilities::ScanProfile> profiles) const;
    void InstallFiles(std::map<std::wstring, std::wstring> files);

    // The same list as a tree: one child with the empty key per listed profile, each holding
    // "name", "description", "id" and "isDefault". A tree costs some two kilobytes per profile,
    // so the profile-list command writes its document from LoadProfileList instead.
    boost::property_tree::wptree LoadProfiles();

    // The file of the eligible profile named exactly `name`, or an empty text. Loads only
    // while the name-to-file view is empty.
    std::wstring GetProfileFile(const std::wstring& name);

  protected:
    std::shared_ptr<Quellon::Utilities::IScanProfiles> GetScanProfiles();
    void InitTypeOrder();

    std::map<std::wstring, std::wstring> profileFiles;
    std::map<std::int32_t, std::int32_t> typeOrder;
    std::shared_ptr<Quellon::Utilities::IScanProfiles> profileSource;
};
