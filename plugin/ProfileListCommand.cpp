#include "CScannerProfile.h"
#include "ProfileListJson.h"
#include "Tolvane.h"

bool Tolvane::EnsureProfileCatalogue() {
    if (profileCatalogue) return true;
    profileCatalogue = std::make_shared<CScannerProfile>(catalogueSource);
    return static_cast<bool>(profileCatalogue);
}

void Tolvane::OnGetProfileList(std::shared_ptr<IMessage> request) {
    auto reply = GetMessageBus()->CreateReply(request, true);
    FillProfileListReply(reply);
    GetMessageBus()->Send(reply);
}

void Tolvane::FillProfileListReply(std::shared_ptr<IMessage> reply) {
    reply->SetPayload(BuildProfileListJson());
}

std::wstring Tolvane::BuildProfileListJson() {
    boost::property_tree::wptree list;
    {
        std::lock_guard lock(catalogueMutex);
        // Swapped, not assigned: a property tree has no move, and assigning copies every node.
        if (EnsureProfileCatalogue()) profileCatalogue->LoadProfiles().swap(list);
    }
    // Written outside the lock: the list is this request's own copy.
    return ProfileListDocument(list);
}
