#include "GetMBPlugin.h"

#include "LoadLog.h"
#include "Tolvane.h"

std::shared_ptr<Quellon::Utilities::IMessageBusConnectorBasePlugin> GetMBPlugin(
    std::shared_ptr<Quellon::Utilities::IMessageBusCallbackConnector> connector) {
    // What the secure loader could not check goes to the host's log, from the first load on,
    // which constructing the plug-in object makes. The host owns its connector.
    Quellon::Utilities::SetLoadLog(
        [host = std::weak_ptr(connector)](int level, const std::wstring& text) {
            if (const auto current = host.lock()) current->Log(level, text);
        });
    auto* plugin = new Tolvane(connector);
    // Owned through a separately allocated count. When the last reference goes, the base class
    // deletes the object through its virtual destructor, but only once none of its handlers
    // runs: they reach the object through a plain pointer. Should the count's allocation fail,
    // shared_ptr hands the object to the same deleter at once, and no handler can run yet.
    std::shared_ptr<Quellon::Utilities::IMessageBusConnectorBasePlugin> owner(
        plugin, &Quellon::Utilities::MessageBusConnectorBasePlugin::Release);
    connector.reset();
    return owner;
}
