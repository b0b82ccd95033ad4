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
    // The lock covers the catalogue's own state only. Reading and parsing the store, building
    // this request's list and writing the document, the slow parts of a large store, run
    // outside it; whichever of two overlapping loads installs its view last wins, and both views
    // are whole.
    std::shared_ptr<Quellon::Utilities::IScanProfiles> source;
    {
        std::lock_guard lock(catalogueMutex);
        if (EnsureProfileCatalogue()) source = profileCatalogue->BeginLoad();
    }
    ProfileList list;
    if (source) {
        auto views = profileCatalogue->BuildViews(source->GetAllProfiles());
        list = std::move(views.list);
        std::lock_guard lock(catalogueMutex);
        profileCatalogue->InstallFiles(std::move(views.files));
    }
    return ProfileListDocument(list);
}
