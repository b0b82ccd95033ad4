#include "PluginHost.h"

#include <dlfcn.h>

#include <stdexcept>

#include "Utf8.h"

namespace Host {
namespace {

// GetMBPlugin is exported under its C++ name only.
constexpr char kEntryPointSymbol[] =
    "_Z11GetMBPluginSt10shared_ptrIN7Quellon9Utilities28IMessageBusCallbackConnectorEE";

}  // namespace

PluginHost::PluginHost(PluginEntryPoint entryPoint, HostConnector::LogSink logSink) {
    bus = std::make_shared<HostMessageBus>(
        [this](std::shared_ptr<HostMessage> message) { Collect(std::move(message)); });
    connector = std::make_shared<HostConnector>(bus, std::move(logSink));
    plugin = entryPoint(connector);
    if (!plugin) throw std::runtime_error("the plug-in's entry point returned no plug-in object");
}

PluginHost::~PluginHost() {
    plugin.reset();
}

void PluginHost::Collect(std::shared_ptr<HostMessage> message) {
    std::lock_guard lock(mutex);
    sent[message->RepliesTo()].push_back(std::move(message));
}

Outcome PluginHost::Deliver(std::shared_ptr<HostMessage> request) {
    Outcome outcome;
    try {
        auto handler = plugin->GetHandler(request);
        if (!handler) {
            throw std::runtime_error("no handler registered for command \"" +
                                     Quellon::Text::WideToUtf8Lenient(request->GetCommand()) +
                                     "\"");
        }
        handler->Handle(request);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    std::lock_guard lock(mutex);
    if (auto found = sent.find(request->Id()); found != sent.end()) {
        outcome.replies = std::move(found->second);
        sent.erase(found);
    }
    return outcome;
}

PluginLibrary::PluginLibrary(const std::string& path) {
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        throw std::runtime_error("cannot load plug-in " + path + ": " +
                                 (reason ? reason : "unknown reason"));
    }
    entryPoint = reinterpret_cast<PluginEntryPoint>(::dlsym(handle, kEntryPointSymbol));
    if (entryPoint == nullptr) {
        ::dlclose(handle);
        throw std::runtime_error("plug-in " + path + " does not export GetMBPlugin");
    }
}

PluginLibrary::~PluginLibrary() {
    ::dlclose(handle);
}

}  // namespace Host
