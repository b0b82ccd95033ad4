#pragma once

#include <string>
#include <vector>

#include "DelayImp.h"

namespace Quellon::Utilities {

// Loads the companion libraries through the secure load sequence and turns every failure of
// the delay-load helper into an Exception for the caller of the lazily bound function. Each
// platform's entry points install it as both __pfnDliNotifyHook2 and __pfnDliFailureHook2,
// through an adapter where the hooks' type has another calling convention.
void* DelayLoadHook(unsigned notification, DelayLoadInfo* info);

// Remembers the path of every library loaded through the secure sequence and gives those
// libraries back when this module is unloaded.
class DelayLoadModuleHandler {
  public:
    // The one handler, created by the first call and torn down when this module is unloaded.
    static DelayLoadModuleHandler& Instance();

    void AddModule(const std::wstring& path);
    // The recorded paths, in loading order.
    std::vector<std::wstring> ModulePaths() const;

    virtual ~DelayLoadModuleHandler();
    DelayLoadModuleHandler(const DelayLoadModuleHandler&) = delete;
    DelayLoadModuleHandler& operator=(const DelayLoadModuleHandler&) = delete;

  private:
    DelayLoadModuleHandler() = default;

    std::vector<std::wstring> modulePaths;
};

// True once the handler's teardown has run; no path is recorded from then on.
bool ModuleHandlerDestroyed();

}  // namespace Quellon::Utilities
