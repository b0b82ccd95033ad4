// The delay-load entry points for the tables that DelayImport.h builds: each translates its
// descriptor for the shared procedure, and both hooks are the secure-loading hook.

#include "DelayHook.h"
#include "DelayImp.h"
#include "DelayLoadBinding.h"

namespace {

Quellon::DelayLoad::ImportView ViewOf(const ImgDelayDescr& descriptor) {
    std::size_t slotCount = 0;
    while (descriptor.pUnloadIAT[slotCount] != nullptr) ++slotCount;
    return {&descriptor,     descriptor.szName, descriptor.phmod,
            descriptor.pIAT, slotCount,         descriptor.pUnloadIAT};
}

}  // namespace

extern "C" {

const PfnDliHook __pfnDliNotifyHook2 = Quellon::Utilities::DelayLoadHook;
const PfnDliHook __pfnDliFailureHook2 = Quellon::Utilities::DelayLoadHook;

void* __delayLoadHelper2(const ImgDelayDescr* descriptor, ImportSlot* slot) {
    const auto index = static_cast<std::size_t>(slot - descriptor->pIAT);
    return Quellon::DelayLoad::BindFunction(ViewOf(*descriptor), slot, descriptor->pINT[index]);
}

bool __FUnloadDelayLoadedDLL2(const char* libraryName) {
    return Quellon::DelayLoad::UnloadLibrary(libraryName);
}

}  // extern "C"
