#include "MessageBusConnectorBasePlugin.h"

#include <stdexcept>

#include "CommandTable.h"
#include "Utf8.h"

namespace Quellon::Utilities {
namespace {

using CommandTable = MessageBusConnectorBasePlugin::CommandTable;
using Command = CommandTable::Command;

// True once every handler in progress runs on the calling thread (or none runs): those are the
// only ones the caller may not wait for, since it is inside them.
bool OnlyOwnHandlersRun(const CommandTable& table) {
    const auto self = table.running.find(std::this_thread::get_id());
    return table.running.size() == (self == table.running.end() ? 0 : 1);
}

// One handler in progress. Refuses to start once the plug-in object has been released, and
// deletes the object when it ends the last handler of an object released meanwhile.
class RunningHandler {
  public:
    RunningHandler(std::shared_ptr<CommandTable> table, const std::wstring& command)
        : table(std::move(table)) {
        std::lock_guard lock(this->table->lifetimeMutex);
        if (this->table->released) {
            throw std::runtime_error("command \"" + Text::WideToUtf8Lenient(command) +
                                     "\" is no longer handled: its plug-in object was released");
        }
        ++this->table->running[std::this_thread::get_id()];
    }
    RunningHandler(const RunningHandler&) = delete;
    RunningHandler& operator=(const RunningHandler&) = delete;

    ~RunningHandler() {
        MessageBusConnectorBasePlugin* doomed = nullptr;
        {
            std::lock_guard lock(table->lifetimeMutex);
            const auto self = table->running.find(std::this_thread::get_id());
            if (--self->second == 0) table->running.erase(self);
            if (table->running.empty()) std::swap(doomed, table->doomed);
            table->handlerReturned.notify_all();
        }
        // Outside the lock: the destructor ends the object's service, which takes it again.
        delete doomed;
    }

  private:
    std::shared_ptr<CommandTable> table;
};

// Runs one request of a registered command. It shares the object's command table, so a host
// that still holds it after the plug-in object died finds the command refused instead of
// calling into freed memory.
class CommandDispatch final : public IMessageHandler {
  public:
    CommandDispatch(std::shared_ptr<CommandTable> table, std::wstring name,
                    std::shared_ptr<Command> command)
        : table(std::move(table)), name(std::move(name)), command(std::move(command)) {}

    void Handle(std::shared_ptr<IMessage> request) override {
        // Taken before the handler counts as running: one that waits its turn must not hold
        // up the release of the object that the running one may be doing.
        std::unique_lock<std::mutex> turn;
        if (command->serialised) turn = std::unique_lock(command->serialiseMutex);
        RunningHandler running(table, name);
        if (command->protection) {
            auto protection = command->protection();
            if (!protection || !protection->IsAccessGranted(request, command->protectedLevels)) {
                throw std::runtime_error("access to the command was not granted");
            }
        }
        command->handler(std::move(request));
    }

  private:
    std::shared_ptr<CommandTable> table;
    std::wstring name;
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
    return std::make_shared<CommandDispatch>(self.commandTable, command, found->second);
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

void MessageBusConnectorBasePlugin::Release(MessageBusConnectorBasePlugin* self) {
    const auto table = self->commandTable;
    {
        std::unique_lock lock(table->lifetimeMutex);
        table->released = true;
        table->handlerReturned.wait(lock, [&] { return OnlyOwnHandlersRun(*table); });
        if (!table->running.empty()) {
            // Released from inside a handler of its own: the handler's return deletes it.
            table->doomed = self;
            return;
        }
    }
    delete self;
}

void MessageBusConnectorBasePlugin::Detach(MessageBusConnectorBasePlugin& self) {
    const auto table = self.commandTable;
    if (!table) return;
    bool idle = false;
    {
        std::unique_lock lock(table->lifetimeMutex);
        table->released = true;
        table->handlerReturned.wait(lock, [&] { return OnlyOwnHandlersRun(*table); });
        idle = table->running.empty();
    }
    // Handlers the host still holds keep the commands; their functions are the plug-in's code
    // and go with the object. Not while one of them runs on this thread: that one is executing.
    if (!idle) return;
    std::unique_lock lock(table->mutex);
    for (auto& [name, command] : table->commands) {
        command->handler = nullptr;
        command->protection = nullptr;
    }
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
