#pragma once

#include <memory>

#include "IMessageBusCallbackConnector.h"
#include "IMessageBusConnectorBasePlugin.h"
#include "PluginExport.h"

// The plug-in library's only export: a new, independent plug-in object for the host.
SCANNER_PLUGIN_EXPORT std::shared_ptr<Quellon::Utilities::IMessageBusConnectorBasePlugin>
GetMBPlugin(std::shared_ptr<Quellon::Utilities::IMessageBusCallbackConnector> connector);
