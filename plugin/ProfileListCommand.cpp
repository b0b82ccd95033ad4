#include <sstream>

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
        if (EnsureProfileCatalogue()) list = profileCatalogue->LoadProfiles();
    }
    boost::property_tree::wptree root;
    // Swapped in rather than copied: the list can hold thousands of entries.
    root.push_back({L"profiles", boost::property_tree::wptree()})->second.swap(list);
    std::wostringstream document;
    WriteProfileListJson(document, root);
    return document.str();
}
