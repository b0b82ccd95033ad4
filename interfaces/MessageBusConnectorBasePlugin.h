#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "IMessageBusConnectorBasePlugin.h"
#include "IUiPasswordProtection.h"

namespace Quellon::Utilities {

// Base class of every bus plug-in; its behaviour lives in the product utility library.
//
// A plug-in loads that library lazily, and under the Itanium ABI a vtable or type information
// can only be bound when a module is loaded. So every virtual function is defined here, inline,
// and forwards to a static function of the library: the plug-in emits the vtable itself and
// reaches the library only through calls, which its import table can bind on first use.
class MessageBusConnectorBasePlugin : public IMessageBusConnectorBasePlugin {
  public:
    using CommandHandler = std::function<void(std::shared_ptr<IMessage>)>;
    using PasswordProtectionFactory = std::function<std::shared_ptr<IUiPasswordProtection>()>;

    MessageBusConnectorBasePlugin(std::shared_ptr<IMessageBusCallbackConnector> connector,
                                  const std::wstring& pluginId) {
        Attach(*this, std::move(connector), pluginId);
    }
    MessageBusConnectorBasePlugin(const MessageBusConnectorBasePlugin&) = delete;
    MessageBusConnectorBasePlugin& operator=(const MessageBusConnectorBasePlugin&) = delete;

    bool FirstHostHook() override { return true; }
    bool SecondHostHook() override { return true; }
    std::shared_ptr<IMessageHandler> GetHandler(std::shared_ptr<IMessage> message) override {
        return FindHandler(*this, std::move(message));
    }
    std::shared_ptr<IMessageBusCallbackConnector> GetCallbackConnector() override {
        return baseConnector;
    }
    std::shared_ptr<IMessageBus> GetMessageBus() override { return BusOf(*this); }
    const std::wstring& PluginId() override { return basePluginId; }
    std::future<EventReplyFuture> SendEvent(std::shared_ptr<IMessage> event) override {
        return PostEvent(*this, std::move(event), {});
    }
    std::future<EventReplyFuture> SendEvent(
        std::shared_ptr<IMessage> event,
        std::function<EventReplyFuture(std::shared_ptr<IMessage>)> onReply) override {
        return PostEvent(*this, std::move(event), std::move(onReply));
    }
    void RejectAllEvents() override { StopEvents(*this); }
    // A plug-in released through Release has already ended its service; any other destruction
    // ends it here: no handler starts any more, and this waits for handlers on other threads.
    ~MessageBusConnectorBasePlugin() override { Detach(*this); }

    // Registers a password-protected command: before each request the factory's protection
    // decides, given `protectedLevels`, whether the handler may run.
    virtual void AddCommandHandler(const std::wstring& command,
                                   std::vector<unsigned int> protectedLevels,
                                   CommandHandler handler, PasswordProtectionFactory protection,
                                   bool serialised) {
        RegisterCommand(*this, command, std::move(protectedLevels), std::move(handler),
                        std::move(protection), serialised);
    }
    // Registers `handler` for every request of `command`. With `serialised` set, the base class
    // runs the handler for one request at a time; otherwise requests may overlap.
    virtual void AddCommandHandler(const std::wstring& command, CommandHandler handler,
                                   bool serialised) {
        RegisterCommand(*this, command, {}, std::move(handler), {}, serialised);
    }

    // Deletes a plug-in object once no handler of it runs any more; the deleter of the shared
    // pointer under which a plug-in hands itself to the host. Registered handlers are the
    // plug-in's own code and reach it through a plain pointer, so the object has to outlive
    // them: from this call on no handler of the object starts (a request the host delivers
    // through a handler it kept fails with std::runtime_error), and handlers already running on
    // other threads are waited for. When the host drops its last reference from inside a
    // handler on this thread, that handler cannot be waited for; the object is then deleted
    // as soon as the last handler returns, on its thread. A handler must therefore not wait for
    // the thread that releases its plug-in.
    static void Release(MessageBusConnectorBasePlugin* self);

    // The library's side; reached only through the inline functions above.
    struct CommandTable;
    static void Attach(MessageBusConnectorBasePlugin& self,
                       std::shared_ptr<IMessageBusCallbackConnector> connector,
                       const std::wstring& pluginId);
    static std::shared_ptr<IMessageHandler> FindHandler(MessageBusConnectorBasePlugin& self,
                                                        std::shared_ptr<IMessage> message);
    static std::shared_ptr<IMessageBus> BusOf(MessageBusConnectorBasePlugin& self);
    static std::future<EventReplyFuture> PostEvent(
        MessageBusConnectorBasePlugin& self, std::shared_ptr<IMessage> event,
        std::function<EventReplyFuture(std::shared_ptr<IMessage>)> onReply);
    static void StopEvents(MessageBusConnectorBasePlugin& self);
    static void Detach(MessageBusConnectorBasePlugin& self);
    static void RegisterCommand(MessageBusConnectorBasePlugin& self, const std::wstring& command,
                                std::vector<unsigned int> protectedLevels, CommandHandler handler,
                                PasswordProtectionFactory protection, bool serialised);

  private:
    std::shared_ptr<IMessageBusCallbackConnector> baseConnector;
    std::wstring basePluginId;
    std::shared_ptr<CommandTable> commandTable;
};

}  // namespace Quellon::Utilities
