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
void FillEntryTree(boost::property_tree::wptree& entry, const ProfileListEntry& profile) {
    using boost::property_tree::wptree;
    auto add = [&entry](const wchar_t* key) -> std::wstring& {
        return entry.push_back({key, wptree()})->second.data();
    };
    add(L"name") = profile.name;
    add(L"description") = profile.description;
    add(L"id") = std::to_wstring(profile.type);
    add(L"isDefault") = profile.type == kDefaultProfileType ? L"true" : L"false";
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

ProfileList CScannerProfile::LoadProfileList() {
    auto source = BeginLoad();
    Views views = BuildViews(source->GetAllProfiles());
    InstallFiles(std::move(views.files));
    return std::move(views.list);
}

std::shared_ptr<Quellon::Utilities::IScanProfiles> CScannerProfile::BeginLoad() {
    auto source = GetScanProfiles();
    // Cleared before the source is asked, so a failing source leaves the view empty.
    profileFiles.clear();
    return source;
}

CScannerProfile::Views CScannerProfile::BuildViews(
    std::vector<Quellon::Utilities::ScanProfile> profiles) const {
    // One bucket per list position keeps the profiles of a type in source order. The texts
    // are moved out of the records, which are not needed afterwards: a large store's texts then
    // exist once.
    Views views;
    std::array<ProfileList, kTypeOrder.size()> byPosition;
    std::size_t listed = 0;
    for (auto& profile : profiles) {
        if (!IsEligible(profile)) continue;
        views.files.insert_or_assign(profile.name, std::move(profile.file));
        if (auto position = typeOrder.find(profile.type); position != typeOrder.end()) {
            byPosition[static_cast<std::size_t>(position->second)].push_back(
                {std::move(profile.name), std::move(profile.description),
                 static_cast<std::int32_t>(profile.type)});
            ++listed;
        }
    }
    profiles = {};

    views.list.reserve(listed);
    for (auto& bucket : byPosition) {
        for (auto& entry : bucket) views.list.push_back(std::move(entry));
        bucket = {};
    }
    return views;
}

void CScannerProfile::InstallFiles(std::map<std::wstring, std::wstring> files) {
    profileFiles.swap(files);
}

boost::property_tree::wptree CScannerProfile::LoadProfiles() {
    using boost::property_tree::wptree;
    wptree result;
    for (const auto& entry : LoadProfileList()) {
        FillEntryTree(result.push_back({L"", wptree()})->second, entry);
    }
    return result;
}

std::wstring CScannerProfile::GetProfileFile(const std::wstring& name) {
    if (profileFiles.empty()) LoadProfileList();
    auto found = profileFiles.find(name);
    return found != profileFiles.end() ? found->second : std::wstring();
}
