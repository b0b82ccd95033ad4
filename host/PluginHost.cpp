/*
 * Creates a plug-in object through its entry point, hands it requests and pairs the messages it
 * sends with those requests. Sent messages reach Collect through the bus and wait in a map under
 * the id they reply to, until Deliver takes out the entry for its request. One mutex guards that
 * map, another the plug-in pointer.
 */
#include "PluginHost.h"

#include <stdexcept>

#include "Utf8.h"

namespace Host {
PluginHost::PluginHost(PluginEntryPoint entryPoint, HostConnector::LogSink logSink) {
    bus = std::make_shared<HostMessageBus>(
        [this](std::shared_ptr<HostMessage> message) { Collect(std::move(message)); });
    connector = std::make_shared<HostConnector>(bus, std::move(logSink));
    plugin = entryPoint(connector);
    if (!plugin) throw std::runtime_error("the plug-in's entry point returned no plug-in object");
}

PluginHost::~PluginHost() {
    // Must happen before the members are destroyed: a handler still finishing may reach Collect,
    // which uses them.
    ReleasePlugin();
}

void PluginHost::ReleasePlugin() {
    std::shared_ptr<Quellon::Utilities::IMessageBusConnectorBasePlugin> released;
    {
        std::lock_guard lock(pluginMutex);
        released.swap(plugin);
    }
    // Dropped outside the lock: the release waits for running handlers, which may deliver.
    released.reset();
}

void PluginHost::Collect(std::shared_ptr<HostMessage> message) {
    std::lock_guard lock(mutex);
    // Messages that reply to nothing gather under 0, which matches no request because ids start at
    // 1.
    sent[message->RepliesTo()].push_back(std::move(message));
}

Outcome PluginHost::Deliver(std::shared_ptr<HostMessage> request) {
    Outcome outcome;
    try {
        std::shared_ptr<IMessageHandler> handler;
        {
            std::shared_ptr<Quellon::Utilities::IMessageBusConnectorBasePlugin> current;
            {
                std::lock_guard lock(pluginMutex);
                // This reference keeps the plug-in alive through GetHandler if ReleasePlugin runs
                // meanwhile, and ends before Handle is called.
                current = plugin;
            }
            if (!current) throw std::runtime_error("the plug-in object has been released");
            handler = current->GetHandler(request);
        }
        if (!handler) {
            throw std::runtime_error("no handler registered for command \"" +
                                     Quellon::Text::WideToUtf8Lenient(request->GetCommand()) +
                                     "\"");
        }
        handler->Handle(request);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    // Reached after a failure too, so replies sent before an exception are returned along with it.
    // Replies that arrive later stay in the map.
    std::lock_guard lock(mutex);
    if (auto found = sent.find(request->Id()); found != sent.end()) {
        outcome.replies = std::move(found->second);
        sent.erase(found);
    }
    return outcome;
}

}  // namespace Host
