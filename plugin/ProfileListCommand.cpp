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
    ProfileList list;
    {
        std::lock_guard lock(catalogueMutex);
        if (EnsureProfileCatalogue()) list = profileCatalogue->LoadProfileList();
    }
    // Written outside the lock: the list is this request's own.
    return ProfileListDocument(list);
}
