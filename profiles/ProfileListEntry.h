#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One profile as the profile list shows it.
struct ProfileListEntry {
    std::wstring name;
    std::wstring description;
    std::int32_t type = 0;  // the entry's "id"; "isDefault" is "true" for the default type 11
};

// The listed profiles in list order.
using ProfileList = std::vector<ProfileListEntry>;
