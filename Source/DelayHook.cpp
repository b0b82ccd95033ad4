#include "DelayHook.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "Exception.h"
#include "Helper.h"
#include "LoadQuellonSignedBinary.h"

using Quellon::Platform::ModuleHandle;
using Quellon::Utilities::Exception;

namespace {

// The raise sites of this file, as the product's messages name them.
constexpr wchar_t kSource[] = L"Source\\DelayHook";
constexpr std::uint32_t kLoadLine = 71;
constexpr std::uint32_t kFailedLoadLine = 108;
constexpr std::uint32_t kFunctionLine = 125;

// Guards unloadList, the handler's creation and its paths: any thread may make the first call
// into a companion library.
std::mutex loadingMutex;

// Built before any other object of this module and released after all of them, so the
// handler's teardown, and a lazily bound call made by a later destructor, still find it.
[[gnu::init_priority(101)]] std::vector<const ImgDelayDescr*> unloadList;

std::atomic<bool> moduleHandlerDestroyed{false};

[[noreturn]] void RaiseBinaryLoadFailure(const DelayLoadInfo& info) {
    std::wstring path = Quellon::Utilities::WidenModuleName(info.szDll);
    Quellon::Utilities::ResolveModulePath(path);
    throw Exception(L"Error loading the binary: " + path, info.dwLastError,
                    {kSource, kFailedLoadLine});
}

[[noreturn]] void RaiseFunctionFailure(const DelayLoadInfo& info) {
    throw Exception(
        L"Error loading the function: " + Quellon::Utilities::WidenModuleName(info.dlp.szProcName),
        info.dwLastError, {kSource, kFunctionLine});
}

ModuleHandle LoadLibraryThroughHook(DelayLoadInfo& info) {
    auto module = static_cast<ModuleHandle>(__pfnDliNotifyHook2(dliNotePreLoadLibrary, &info));
    if (module != nullptr) return module;
    // A plain load would skip the signature check, so only the failure hook may still supply
    // the module.
    info.dwLastError = Quellon::Platform::LastError();
    module = static_cast<ModuleHandle>(__pfnDliFailureHook2(dliFailLoadLib, &info));
    if (module == nullptr) RaiseBinaryLoadFailure(info);
    return module;
}

}  // namespace

extern "C" {

const PfnDliHook __pfnDliNotifyHook2 = Quellon::Utilities::DelayLoadHook;
const PfnDliHook __pfnDliFailureHook2 = Quellon::Utilities::DelayLoadHook;

void* __delayLoadHelper2(const ImgDelayDescr* descriptor, ImportSlot* slot) {
    const auto index = static_cast<std::size_t>(slot - descriptor->pIAT);
    DelayLoadInfo info{};
    info.cb = sizeof(DelayLoadInfo);
    info.pidd = descriptor;
    info.ppfn = slot;
    info.szDll = descriptor->szName;
    info.dlp.fImportByName = 1;
    info.dlp.szProcName = descriptor->pINT[index];

    ModuleHandle module = descriptor->phmod->load(std::memory_order_acquire);
    void* function = __pfnDliNotifyHook2(dliStartProcessing, &info);
    if (function == nullptr) {
        if (module == nullptr) {
            module = LoadLibraryThroughHook(info);
            const ModuleHandle previous =
                descriptor->phmod->exchange(module, std::memory_order_acq_rel);
            if (previous == module) {
                // Another thread published the same library first: give back this call's
                // reference, and leave the library listed once.
                Quellon::Platform::FreeModule(module);
            } else if (descriptor->pUnloadIAT != nullptr) {
                std::lock_guard lock(loadingMutex);
                unloadList.push_back(descriptor);
            }
        }
        info.hmodCur = module;
        function = __pfnDliNotifyHook2(dliNotePreGetProcAddress, &info);
        if (function == nullptr)
            function = Quellon::Platform::FindFunction(module, info.dlp.szProcName);
        if (function == nullptr) {
            info.dwLastError = Quellon::Platform::LastError();
            function = __pfnDliFailureHook2(dliFailGetProc, &info);
            if (function == nullptr) RaiseFunctionFailure(info);
        }
        Slot(*slot).store(function, std::memory_order_release);
    }
    info.hmodCur = module;
    info.pfnCur = function;
    info.dwLastError = 0;
    __pfnDliNotifyHook2(dliNoteEndProcessing, &info);
    return function;
}

bool __FUnloadDelayLoadedDLL2(const char* libraryName) {
    ModuleHandle module = nullptr;
    {
        std::lock_guard lock(loadingMutex);
        const auto found =
            std::find_if(unloadList.begin(), unloadList.end(), [&](const ImgDelayDescr* entry) {
                return std::strcmp(entry->szName, libraryName) == 0;
            });
        if (found == unloadList.end()) return false;
        const ImgDelayDescr* descriptor = *found;
        for (std::size_t i = 0;
             Slot(descriptor->pIAT[i]).load(std::memory_order_relaxed) != nullptr; ++i) {
            Slot(descriptor->pIAT[i]).store(descriptor->pUnloadIAT[i], std::memory_order_release);
        }
        module = descriptor->phmod->exchange(nullptr, std::memory_order_acq_rel);
        unloadList.erase(found);
    }
    // Outside the lock: the library's destructors run now.
    if (module != nullptr) Quellon::Platform::FreeModule(module);
    return true;
}

}  // extern "C"

namespace Quellon::Utilities {

void* DelayLoadHook(unsigned notification, DelayLoadInfo* info) {
    switch (notification) {
        case dliNotePreLoadLibrary: {
            const SecureLoadResult loaded = LoadSignedModule(info->szDll);
            if (loaded.module == nullptr) {
                const std::uint64_t error = Platform::LastError();
                throw Exception(L"Error loading the binary: " + loaded.path, error,
                                {kSource, kLoadLine});
            }
            if (!moduleHandlerDestroyed.load()) {
                DelayLoadModuleHandler::Instance().AddModule(loaded.path);
            }
            return loaded.module;
        }
        case dliFailLoadLib:
            RaiseBinaryLoadFailure(*info);
        case dliFailGetProc:
            RaiseFunctionFailure(*info);
        default:
            return nullptr;
    }
}

DelayLoadModuleHandler& DelayLoadModuleHandler::Instance() {
    std::lock_guard lock(loadingMutex);
    // Destroyed from this module's exit list, that is when the module is unloaded.
    static DelayLoadModuleHandler instance;
    return instance;
}

void DelayLoadModuleHandler::AddModule(const std::wstring& path) {
    std::lock_guard lock(loadingMutex);
    modulePaths.push_back(path);
}

std::vector<std::wstring> DelayLoadModuleHandler::ModulePaths() const {
    std::lock_guard lock(loadingMutex);
    return modulePaths;
}

DelayLoadModuleHandler::~DelayLoadModuleHandler() {
    const std::vector<std::wstring> paths = ModulePaths();
    for (const auto& path : paths) {
        const ModuleHandle module = Platform::FindLoadedModule(path);
        if (module == nullptr) continue;
        const std::string file = Platform::LoadedModulePath(module);
        if (file.empty()) continue;
        const auto separator = file.find_last_of(static_cast<char>(Platform::kPathSeparator));
        const std::string name = separator == std::string::npos ? file : file.substr(separator + 1);
        // Compared with the import table's name letter for letter: a library that the system
        // knows under another spelling is not the one the table loaded, and stays.
        if (!name.empty()) __FUnloadDelayLoadedDLL2(name.c_str());
    }
    moduleHandlerDestroyed.store(true);
    std::lock_guard lock(loadingMutex);
    std::vector<std::wstring>().swap(modulePaths);
}

std::vector<const ImgDelayDescr*> UnloadListSnapshot() {
    std::lock_guard lock(loadingMutex);
    return unloadList;
}

bool ModuleHandlerDestroyed() {
    return moduleHandlerDestroyed.load();
}

}  // namespace Quellon::Utilities
