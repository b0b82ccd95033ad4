#include "DelayLoadBinding.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

#include "Exception.h"
#include "Helper.h"

using Quellon::Platform::ModuleHandle;
using Quellon::Utilities::Exception;

namespace Quellon::DelayLoad {
namespace {

// The raise sites of this file, as the product's messages name them.
constexpr wchar_t kSource[] = L"Source\\DelayHook";
constexpr std::uint32_t kFailedLoadLine = 108;
constexpr std::uint32_t kFunctionLine = 125;

// Guards unloadList: any thread may make the first call into a library.
std::mutex unloadListMutex;

// Built before any other object of this module and released after all of them, so that the
// module handler's teardown, and a lazily bound call made by a later destructor, still find it.
[[gnu::init_priority(101)]] std::vector<ImportView> unloadList;

// Held from the failed binding until the caller calls RaisePendingFailure, which it does
// straight away. A pointer, so that the thread-local storage has no destructor that would keep
// the module from being unloaded.
thread_local std::exception_ptr* pendingFailure = nullptr;
// Set when there was no memory to keep the failure.
thread_local bool pendingFailureLost = false;

std::atomic_ref<ModuleHandle> HandleSlot(const ImportView& library) {
    return std::atomic_ref<ModuleHandle>(*library.moduleHandle);
}

// The hooks' types differ between platforms (calling convention, FARPROC or void*); what they
// return is an address either way.
void* Notify(PfnDliHook hook, unsigned notification, DelayLoadInfo& info) {
    return reinterpret_cast<void*>(hook(notification, &info));
}

ModuleHandle LoadLibraryThroughHook(DelayLoadInfo& info) {
    auto module =
        static_cast<ModuleHandle>(Notify(__pfnDliNotifyHook2, dliNotePreLoadLibrary, info));
    if (module != nullptr) return module;
    // A plain load would skip the signature check, so only the failure hook may still supply
    // the module.
    info.dwLastError = Platform::LastError();
    module = static_cast<ModuleHandle>(Notify(__pfnDliFailureHook2, dliFailLoadLib, info));
    if (module == nullptr) RaiseBinaryLoadFailure(info);
    return module;
}

}  // namespace

[[noreturn]] void RaiseBinaryLoadFailure(const DelayLoadInfo& info) {
    std::wstring path = Utilities::WidenModuleName(info.szDll);
    Utilities::ResolveModulePath(path);
    throw Exception(L"Error loading the binary: " + path, info.dwLastError,
                    {kSource, kFailedLoadLine});
}

[[noreturn]] void RaiseFunctionFailure(const DelayLoadInfo& info) {
    throw Exception(
        L"Error loading the function: " + Utilities::WidenModuleName(info.dlp.szProcName),
        info.dwLastError, {kSource, kFunctionLine});
}

void* BindFunction(const ImportView& library, ImportSlot* slot, const char* functionName) {
    DelayLoadInfo info{};
    info.cb = sizeof(DelayLoadInfo);
    info.pidd = library.descriptor;
    info.ppfn = slot;
    info.szDll = library.libraryName;
    info.dlp.fImportByName = 1;
    info.dlp.szProcName = functionName;

    ModuleHandle module = HandleSlot(library).load(std::memory_order_acquire);
    void* function = Notify(__pfnDliNotifyHook2, dliStartProcessing, info);
    if (function == nullptr) {
        if (module == nullptr) {
            module = LoadLibraryThroughHook(info);
            const ModuleHandle previous =
                Platform::ExchangeModuleHandle(*library.moduleHandle, module);
            if (previous == module) {
                // Another thread published the same library first: give back this call's
                // reference, and leave the library listed once.
                Platform::ReleaseModule(module);
            } else if (library.lazyEntries != nullptr) {
                std::lock_guard lock(unloadListMutex);
                unloadList.push_back(library);
            }
        }
        info.hmodCur = module;
        function = Notify(__pfnDliNotifyHook2, dliNotePreGetProcAddress, info);
        if (function == nullptr) function = Platform::FindFunction(module, functionName);
        if (function == nullptr) {
            info.dwLastError = Platform::LastError();
            function = Notify(__pfnDliFailureHook2, dliFailGetProc, info);
            if (function == nullptr) RaiseFunctionFailure(info);
        }
        Slot(*slot).store(reinterpret_cast<ImportSlot>(function), std::memory_order_release);
    }
    info.hmodCur = module;
    info.pfnCur = reinterpret_cast<decltype(info.pfnCur)>(function);
    info.dwLastError = 0;
    Notify(__pfnDliNotifyHook2, dliNoteEndProcessing, info);
    return function;
}

void* BindFunctionOrThrower(const ImportView& library, ImportSlot* slot,
                            const char* functionName) noexcept {
    try {
        return BindFunction(library, slot, functionName);
    } catch (...) {
        try {
            delete std::exchange(pendingFailure, new std::exception_ptr(std::current_exception()));
        } catch (const std::bad_alloc&) {
            // Without room to keep the failure, the caller still gets one.
            delete std::exchange(pendingFailure, nullptr);
            pendingFailureLost = true;
        }
        return reinterpret_cast<void*>(&RaisePendingFailure);
    }
}

void RaisePendingFailure() {
    const std::unique_ptr<std::exception_ptr> failure(std::exchange(pendingFailure, nullptr));
    if (failure == nullptr) {
        if (std::exchange(pendingFailureLost, false)) throw std::bad_alloc();
        // Only reachable by calling this function other than as a stand-in for a failed binding.
        throw std::logic_error("RaisePendingFailure: no failed binding on this thread");
    }
    std::rethrow_exception(*failure);
}

bool UnloadLibrary(const char* libraryName) {
    ModuleHandle module = nullptr;
    {
        std::lock_guard lock(unloadListMutex);
        const auto found =
            std::find_if(unloadList.begin(), unloadList.end(), [&](const ImportView& entry) {
                return std::strcmp(entry.libraryName, libraryName) == 0;
            });
        if (found == unloadList.end()) return false;
        for (std::size_t i = 0; i < found->slotCount; ++i) {
            Slot(found->slots[i]).store(found->lazyEntries[i], std::memory_order_release);
        }
        module = Platform::ExchangeModuleHandle(*found->moduleHandle, nullptr);
        unloadList.erase(found);
    }
    // Outside the lock: the library's destructors run now.
    if (module != nullptr) Platform::ReleaseModule(module);
    return true;
}

std::vector<const ImgDelayDescr*> UnloadListSnapshot() {
    std::lock_guard lock(unloadListMutex);
    std::vector<const ImgDelayDescr*> descriptors;
    descriptors.reserve(unloadList.size());
    for (const ImportView& entry : unloadList) descriptors.push_back(entry.descriptor);
    return descriptors;
}

}  // namespace Quellon::DelayLoad
