#include "GetMBPlugin.h"

#include "Tolvane.h"

std::shared_ptr<Quellon::Utilities::IMessageBusConnectorBasePlugin> GetMBPlugin(
    std::shared_ptr<Quellon::Utilities::IMessageBusCallbackConnector> connector) {
    auto* plugin = new Tolvane(connector);
    // Owned through a separately allocated count and deleted through the interface's virtual
    // destructor; should the count's allocation fail, shared_ptr deletes the object at once.
    std::shared_ptr<Quellon::Utilities::IMessageBusConnectorBasePlugin> owner(
        static_cast<Quellon::Utilities::IMessageBusConnectorBasePlugin*>(plugin));
    connector.reset();
    return owner;
}
