#include "CScannerProfile.h"

#include <array>

#include "ScanProfiles.h"

namespace {

// Profile types in the order the list shows them; a type's position is its index here.
constexpr std::array<std::int32_t, 18> kTypeOrder = {11, 7, 6, 5, 4,  16, 3,  2,  8,
                                                     10, 9, 1, 0, 15, 17, 12, 13, 14};
constexpr std::int32_t kDefaultProfileType = 11;
constexpr std::int32_t kHiddenProfileType = 1;

bool IsEligible(const Quellon::Utilities::ScanProfile& profile) {
    return profile.type != kHiddenProfileType && profile.excluded == 0;
}

boost::property_tree::wptree EntryTree(const Quellon::Utilities::ScanProfile& profile) {
    const auto type = static_cast<std::int32_t>(profile.type);
    using boost::property_tree::wptree;
    // push_back rather than put: the keys are fixed, and the writer keeps this order.
    wptree entry;
    entry.push_back({L"name", wptree(profile.name)});
    entry.push_back({L"description", wptree(profile.description)});
    entry.push_back({L"id", wptree(std::to_wstring(type))});
    entry.push_back({L"isDefault", wptree(type == kDefaultProfileType ? L"true" : L"false")});
    return entry;
}

}  // namespace

CScannerProfile::CScannerProfile(std::shared_ptr<Quellon::Utilities::IScanProfiles> source) {
    InitTypeOrder();
    profileSource = std::move(source);
}

void CScannerProfile::InitTypeOrder() {
    for (std::size_t position = 0; position < kTypeOrder.size(); ++position) {
        typeOrder[kTypeOrder[position]] = static_cast<std::int32_t>(position);
    }
}

std::shared_ptr<Quellon::Utilities::IScanProfiles> CScannerProfile::GetScanProfiles() {
    if (!profileSource) profileSource = std::make_shared<Quellon::Utilities::ScanProfiles>();
    return profileSource;
}

boost::property_tree::wptree CScannerProfile::LoadProfiles() {
    boost::property_tree::wptree result;
    auto source = GetScanProfiles();
    // Cleared before the source is asked, so a failing source leaves both views empty.
    profileFiles.clear();
    listEntries.clear();

    for (const auto& profile : source->GetAllProfiles()) {
        if (!IsEligible(profile)) continue;
        if (auto position = typeOrder.find(profile.type); position != typeOrder.end()) {
            // A multimap inserts after the entries of equal position: source order within a type.
            listEntries.emplace(position->second, EntryTree(profile));
        }
        profileFiles.insert_or_assign(profile.name, profile.file);
    }

    for (const auto& [position, entry] : listEntries) result.push_back({L"", entry});
    return result;
}

std::wstring CScannerProfile::GetProfileFile(const std::wstring& name) {
    if (profileFiles.empty()) LoadProfiles();
    auto found = profileFiles.find(name);
    return found != profileFiles.end() ? found->second : std::wstring();
}
