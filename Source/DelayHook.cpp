#include "DelayHook.h"

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>

#include "DelayLoadBinding.h"
#include "Exception.h"
#include "LoadQuellonSignedBinary.h"
#include "Utf8.h"

using Quellon::Platform::ModuleHandle;
using Quellon::Utilities::Exception;

namespace {

// The raise sites of this file, as the product's messages name them.
constexpr wchar_t kSource[] = L"Source\\DelayHook";
constexpr std::uint32_t kLoadLine = 71;

// Guards the handler's creation and its paths: any thread may make the first call into a
// companion library.
std::mutex handlerMutex;

std::atomic<bool> moduleHandlerDestroyed{false};

// The loader's own reason beside the system's error, for the person who reads the message.
std::wstring LoadFailureDetail() {
    return Quellon::Text::Utf8ToWideLenient(Quellon::Platform::LastLoadFailure());
}

}  // namespace

namespace Quellon::Utilities {

void* DelayLoadHook(unsigned notification, DelayLoadInfo* info) {
    switch (notification) {
        case dliNotePreLoadLibrary: {
            const SecureLoadResult loaded = LoadSignedModule(info->szDll);
            if (loaded.module == nullptr) {
                const std::uint64_t error = Platform::LastError();
                const std::wstring detail = LoadFailureDetail();
                throw Exception(L"Error loading the binary: " + loaded.path +
                                    (detail.empty() ? L"" : L" (" + detail + L")"),
                                error, {kSource, kLoadLine});
            }
            if (!moduleHandlerDestroyed.load()) {
                DelayLoadModuleHandler::Instance().AddModule(loaded.path);
            }
            return loaded.module;
        }
        case dliFailLoadLib:
            DelayLoad::RaiseBinaryLoadFailure(*info);
        case dliFailGetProc:
            DelayLoad::RaiseFunctionFailure(*info);
        default:
            return nullptr;
    }
}

DelayLoadModuleHandler& DelayLoadModuleHandler::Instance() {
    std::lock_guard lock(handlerMutex);
    // Destroyed from this module's exit list, that is when the module is unloaded.
    static DelayLoadModuleHandler instance;
    return instance;
}

void DelayLoadModuleHandler::AddModule(const std::wstring& path) {
    std::lock_guard lock(handlerMutex);
    modulePaths.push_back(path);
}

std::vector<std::wstring> DelayLoadModuleHandler::ModulePaths() const {
    std::lock_guard lock(handlerMutex);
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
        if (!name.empty()) DelayLoad::UnloadLibrary(name.c_str());
    }
    moduleHandlerDestroyed.store(true);
    std::lock_guard lock(handlerMutex);
    std::vector<std::wstring>().swap(modulePaths);
}

bool ModuleHandlerDestroyed() {
    return moduleHandlerDestroyed.load();
}

}  // namespace Quellon::Utilities
