#pragma once

#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HostConnector.h"
#include "HostMessage.h"
#include "HostMessageBus.h"
#include "IMessageBusConnectorBasePlugin.h"
#include "PluginLibrary.h"

namespace Host {

// What became of one delivered request.
struct Outcome {
    std::vector<std::shared_ptr<HostMessage>> replies;  // in the order they were sent
    std::exception_ptr failure;                         // what left the handler, if anything
};

// The stand-in message-bus host: gets a plug-in object from its entry point and delivers
// requests to it. Deliver may be called from several threads at once; each request runs on
// the calling thread. While a request runs, the host holds only the command's handler, not
// the plug-in object, so ReleasePlugin on another thread, or inside the handler, may drop the
// last reference to the object while it handles a request.
class PluginHost {
  public:
    explicit PluginHost(PluginEntryPoint entryPoint, HostConnector::LogSink logSink = {});
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    Outcome Deliver(std::shared_ptr<HostMessage> request);

    const std::shared_ptr<HostConnector>& Connector() const { return connector; }
    const std::shared_ptr<HostMessageBus>& Bus() const { return bus; }
    const std::shared_ptr<Quellon::Utilities::IMessageBusConnectorBasePlugin>& Plugin() const {
        return plugin;
    }
    // Drops the host's reference to the plug-in object; later requests fail.
    void ReleasePlugin();

  private:
    void Collect(std::shared_ptr<HostMessage> message);

    std::shared_ptr<HostMessageBus> bus;
    std::shared_ptr<HostConnector> connector;
    std::shared_ptr<Quellon::Utilities::IMessageBusConnectorBasePlugin> plugin;
    std::mutex pluginMutex;  // guards `plugin` against ReleasePlugin during a delivery
    std::mutex mutex;
    std::map<std::uint64_t, std::vector<std::shared_ptr<HostMessage>>> sent;
};

}  // namespace Host
