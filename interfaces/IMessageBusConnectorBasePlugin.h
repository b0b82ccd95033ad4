#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "IMessage.h"
#include "IMessageBus.h"
#include "IMessageBusCallbackConnector.h"
#include "IMessageHandler.h"

namespace Quellon::Utilities {

// What the host sees of a plug-in. The order of the virtual functions is the binary contract
// with the host; do not reorder. No function here is defined out of line, so every module
// that sees this class emits its vtable and type information itself.
class IMessageBusConnectorBasePlugin {
  public:
    using EventReplyFuture = std::shared_ptr<IMessage>;

    virtual bool FirstHostHook() = 0;
    virtual bool SecondHostHook() = 0;
    // The handler registered for the message's command, or an empty pointer.
    virtual std::shared_ptr<IMessageHandler> GetHandler(std::shared_ptr<IMessage> message) = 0;
    virtual std::shared_ptr<IMessageBusCallbackConnector> GetCallbackConnector() = 0;
    virtual std::shared_ptr<IMessageBus> GetMessageBus() = 0;
    virtual const std::wstring& PluginId() = 0;
    virtual std::future<EventReplyFuture> SendEvent(std::shared_ptr<IMessage> event) = 0;
    virtual std::future<EventReplyFuture> SendEvent(
        std::shared_ptr<IMessage> event,
        std::function<EventReplyFuture(std::shared_ptr<IMessage>)> onReply) = 0;
    virtual void RejectAllEvents() = 0;
    virtual ~IMessageBusConnectorBasePlugin() = default;
};

}  // namespace Quellon::Utilities
