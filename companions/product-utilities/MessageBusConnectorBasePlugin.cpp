#include "MessageBusConnectorBasePlugin.h"

#include <stdexcept>

#include "CommandTable.h"

namespace Quellon::Utilities {
namespace {

using Command = MessageBusConnectorBasePlugin::CommandTable::Command;

// Runs one request of a registered command. It keeps the command alive by itself, so a host
// that still holds it after the plug-in object died calls no freed handler table.
class CommandDispatch final : public IMessageHandler {
  public:
    explicit CommandDispatch(std::shared_ptr<Command> command) : command(std::move(command)) {}

    void Handle(std::shared_ptr<IMessage> request) override {
        if (command->protection) {
            auto protection = command->protection();
            if (!protection || !protection->IsAccessGranted(request, command->protectedLevels)) {
                throw std::runtime_error("access to the command was not granted");
            }
        }
        if (command->serialised) {
            std::lock_guard lock(command->serialiseMutex);
            command->handler(std::move(request));
        } else {
            command->handler(std::move(request));
        }
    }

  private:
    std::shared_ptr<Command> command;
};

}  // namespace

void MessageBusConnectorBasePlugin::Attach(MessageBusConnectorBasePlugin& self,
                                           std::shared_ptr<IMessageBusCallbackConnector> connector,
                                           const std::wstring& pluginId) {
    if (!connector) throw std::invalid_argument("plug-in constructed without a host connector");
    self.baseConnector = std::move(connector);
    self.basePluginId = pluginId;
    self.commandTable = std::make_shared<CommandTable>();
}

std::shared_ptr<IMessageHandler> MessageBusConnectorBasePlugin::FindHandler(
    MessageBusConnectorBasePlugin& self, std::shared_ptr<IMessage> message) {
    if (!message) return nullptr;
    const std::wstring command = message->GetCommand();
    std::shared_lock lock(self.commandTable->mutex);
    auto found = self.commandTable->commands.find(command);
    if (found == self.commandTable->commands.end()) return nullptr;
    return std::make_shared<CommandDispatch>(found->second);
}

std::shared_ptr<IMessageBus> MessageBusConnectorBasePlugin::BusOf(
    MessageBusConnectorBasePlugin& self) {
    auto bus = self.baseConnector->GetMessageBus();
    if (!bus) throw std::runtime_error("the host connector has no message bus");
    return bus;
}

std::future<MessageBusConnectorBasePlugin::EventReplyFuture>
MessageBusConnectorBasePlugin::PostEvent(
    MessageBusConnectorBasePlugin& self, std::shared_ptr<IMessage> event,
    std::function<EventReplyFuture(std::shared_ptr<IMessage>)> onReply) {
    {
        std::shared_lock lock(self.commandTable->mutex);
        if (self.commandTable->eventsRejected) {
            std::promise<EventReplyFuture> refused;
            refused.set_exception(
                std::make_exception_ptr(std::runtime_error("the plug-in rejects all events")));
            return refused.get_future();
        }
    }
    auto reply = BusOf(self)->Publish(std::move(event));
    if (!onReply) return reply;
    return std::async(std::launch::deferred,
                      [reply = std::move(reply), onReply = std::move(onReply)]() mutable {
                          return onReply(reply.get());
                      });
}

void MessageBusConnectorBasePlugin::StopEvents(MessageBusConnectorBasePlugin& self) {
    std::unique_lock lock(self.commandTable->mutex);
    self.commandTable->eventsRejected = true;
}

void MessageBusConnectorBasePlugin::RegisterCommand(MessageBusConnectorBasePlugin& self,
                                                    const std::wstring& command,
                                                    std::vector<unsigned int> protectedLevels,
                                                    CommandHandler handler,
                                                    PasswordProtectionFactory protection,
                                                    bool serialised) {
    if (!handler) throw std::invalid_argument("command handler is empty");
    auto entry = std::make_shared<CommandTable::Command>();
    entry->protectedLevels = std::move(protectedLevels);
    entry->handler = std::move(handler);
    entry->protection = std::move(protection);
    entry->serialised = serialised;
    std::unique_lock lock(self.commandTable->mutex);
    self.commandTable->commands.insert_or_assign(command, std::move(entry));
}

}  // namespace Quellon::Utilities
