#include "Tolvane.h"

#include "CScannerProfile.h"
#include "ModuleConstants.h"

Tolvane::Tolvane(std::shared_ptr<Quellon::Utilities::IMessageBusCallbackConnector> connector)
    : MessageBusConnectorBasePlugin(connector, pluginId), callbackConnector(connector) {
    // The registered functions hold a plain pointer: the host owns the object, and the base
    // class keeps them from running once it is released (GetMBPlugin's deleter).
    AddCommandHandler(
        L"scanner.startscan", [this](std::shared_ptr<IMessage> request) { OnStartScan(request); },
        false);
    AddCommandHandler(
        L"scanner.getprofilelist",
        [this](std::shared_ptr<IMessage> request) { OnGetProfileList(request); }, false);
    connector.reset();
}

// Members go in reverse order of declaration: the source, the connector, then the catalogue.
Tolvane::~Tolvane() {
    catalogueSource.reset();
    callbackConnector.reset();
    profileCatalogue.reset();
}

bool Tolvane::FirstHostHook() {
    return true;
}

bool Tolvane::SecondHostHook() {
    return true;
}
