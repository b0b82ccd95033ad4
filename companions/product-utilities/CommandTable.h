#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "MessageBusConnectorBasePlugin.h"

namespace Quellon::Utilities {

// The commands one plug-in object registered, its event state, and the handlers of it that are
// running. Handlers the host keeps share the table, so it outlives the object.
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

    // The object's lifetime against its handlers; guarded by `lifetimeMutex`.
    std::mutex lifetimeMutex;
    std::condition_variable handlerReturned;
    bool released = false;                            // no handler starts any more
    std::map<std::thread::id, unsigned> running;      // handlers in progress, per thread
    MessageBusConnectorBasePlugin* doomed = nullptr;  // to delete when `running` empties
};

}  // namespace Quellon::Utilities
