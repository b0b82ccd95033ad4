/*
 * Reads and extends a store of scan profiles whose path is worked out afresh on every call from
 * the container's product directory. Additions are serialised by a lock; reads take none.
 */
#include "ScanProfiles.h"

#include <mutex>
#include <stdexcept>

#include "DiContainer.h"
#include "IProductDirectories.h"
#include "ProfileStore.h"

namespace Quellon::Utilities {
namespace {

std::string StorePath() {
    return ProfileStore::PathFor(
        DiContainer::Resolve<IProductDirectories>()->GetProductDirectory());
}

}  // namespace

std::vector<ScanProfile> ScanProfiles::ReadProductProfiles() {
    return ProfileStore::Read(StorePath());
}

std::wstring ScanProfiles::AddProductProfile(const ScanProfile& profile) {
    // Both checks come before the lock and the store, so a rejected profile changes nothing.
    if (profile.name.empty()) throw std::invalid_argument("a new profile needs a name");
    if (profile.file.empty()) throw std::invalid_argument("a new profile needs a file");
    // Read-modify-write of one file: one writer at a time within the process.
    static std::mutex writer;
    std::lock_guard lock(writer);
    ProfileStore::Append(StorePath(), profile);
    return profile.file;
}

}  // namespace Quellon::Utilities
