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

// Fills `entry` in place: a property tree has no move, so every tree handed on is copied whole,
// and each child is therefore added empty and given its text afterwards.
void FillEntryTree(boost::property_tree::wptree& entry,
                   const Quellon::Utilities::ScanProfile& profile) {
    using boost::property_tree::wptree;
    const auto type = static_cast<std::int32_t>(profile.type);
    auto add = [&entry](const wchar_t* key) -> std::wstring& {
        return entry.push_back({key, wptree()})->second.data();
    };
    add(L"name") = profile.name;
    add(L"description") = profile.description;
    add(L"id") = std::to_wstring(type);
    add(L"isDefault") = type == kDefaultProfileType ? L"true" : L"false";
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
    using boost::property_tree::wptree;
    wptree result;
    auto source = GetScanProfiles();
    // Cleared before the source is asked, so a failing source leaves both views empty.
    profileFiles.clear();
    listEntries.clear();

    for (const auto& profile : source->GetAllProfiles()) {
        if (!IsEligible(profile)) continue;
        if (auto position = typeOrder.find(profile.type); position != typeOrder.end()) {
            // A multimap inserts after the entries of equal position: source order within a type.
            FillEntryTree(listEntries.emplace(position->second, wptree())->second, profile);
        }
        profileFiles.insert_or_assign(profile.name, profile.file);
    }

    // The result holds its own copies, made in place under their empty keys.
    for (const auto& [position, entry] : listEntries) {
        wptree(entry).swap(result.push_back({L"", wptree()})->second);
    }
    return result;
}

std::wstring CScannerProfile::GetProfileFile(const std::wstring& name) {
    if (profileFiles.empty()) LoadProfiles();
    auto found = profileFiles.find(name);
    return found != profileFiles.end() ? found->second : std::wstring();
}
