/*
 * Loads a plug-in through the dynamic loader and keeps its entry point, which must not be called
 * once this object is destroyed.
 */
#include "PluginLibrary.h"

#include <dlfcn.h>

#include <stdexcept>

namespace Host {
namespace {

// GetMBPlugin is exported under its C++ name only.
constexpr char kEntryPointSymbol[] =
    "_Z11GetMBPluginSt10shared_ptrIN7Quellon9Utilities28IMessageBusCallbackConnectorEE";

}  // namespace

PluginLibrary::PluginLibrary(const std::string& path) {
    // RTLD_NOW makes unresolved symbols fail here instead of at a first call.
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        throw std::runtime_error("cannot load plug-in " + path + ": " +
                                 (reason ? reason : "unknown reason"));
    }
    entryPoint = reinterpret_cast<PluginEntryPoint>(::dlsym(handle, kEntryPointSymbol));
    // The destructor does not run when the constructor throws, so the handle is closed here.
    if (entryPoint == nullptr) {
        ::dlclose(handle);
        throw std::runtime_error("plug-in " + path + " does not export GetMBPlugin");
    }
}

PluginLibrary::~PluginLibrary() {
    ::dlclose(handle);
}

}  // namespace Host
