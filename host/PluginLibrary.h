#pragma once

#include <memory>
#include <string>

#include "IMessageBusCallbackConnector.h"
#include "IMessageBusConnectorBasePlugin.h"

namespace Host {

using PluginEntryPoint = std::shared_ptr<Quellon::Utilities::IMessageBusConnectorBasePlugin> (*)(
    std::shared_ptr<Quellon::Utilities::IMessageBusCallbackConnector>);

// A plug-in library loaded from a file, unloaded again on destruction.
class PluginLibrary {
  public:
    // Throws std::runtime_error naming the file and the loader's reason.
    explicit PluginLibrary(const std::string& path);
    ~PluginLibrary();
    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    PluginEntryPoint EntryPoint() const { return entryPoint; }

  private:
    // The system's handle of the loaded library.
    void* handle = nullptr;
    PluginEntryPoint entryPoint = nullptr;
};

}  // namespace Host
