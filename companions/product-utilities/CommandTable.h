#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "MessageBusConnectorBasePlugin.h"

namespace Quellon::Utilities {

// The commands one plug-in object registered, and its event state.
struct MessageBusConnectorBasePlugin::CommandTable {
    struct Command {
        std::vector<unsigned int> protectedLevels;
        CommandHandler handler;
        PasswordProtectionFactory protection;
        bool serialised = false;
        std::mutex serialiseMutex;  // held around the handler when `serialised`
    };

    std::shared_mutex mutex;
    std::map<std::wstring, std::shared_ptr<Command>> commands;
    bool eventsRejected = false;
};

}  // namespace Quellon::Utilities
