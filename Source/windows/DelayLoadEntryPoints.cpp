// The delay-load entry points that the linker's thunks and the platform's interface name: each
// translates the linker's descriptor for the shared procedure, and both hooks are the
// secure-loading hook.

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "DelayHook.h"
#include "DelayImp.h"
#include "DelayLoadBinding.h"

// The image of the module that this code is linked into; relative addresses count from it.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

using Quellon::DelayLoad::ImportView;

// The hooks are stdcall and answer FARPROC on Windows; the secure-loading hook is an ordinary
// function that answers an address.
FARPROC WINAPI SecureLoadingHook(unsigned notification, PDelayLoadInfo info) {
    return reinterpret_cast<FARPROC>(Quellon::Utilities::DelayLoadHook(notification, info));
}

// The linker's descriptors leave the unload table out, so the helper keeps, for each library,
// a copy of its import address table as it stood before the first function was bound: every
// slot on its lazy thunk. Taken once, under the lock, before the helper binds anything of that
// library; kept for the module's life, since the unload list points into it. Built before any
// other object of this module and released after all of them.
std::mutex lazyEntriesMutex;
[[gnu::init_priority(101)]] std::map<PCImgDelayDescr, std::vector<FARPROC>> lazyEntries;

template <class T>
T* At(PCImgDelayDescr descriptor, std::uintptr_t address) {
    // Descriptors of the old form hold plain addresses instead of relative ones.
    const std::uintptr_t base =
        (descriptor->grAttrs & dlattrRva) != 0 ? reinterpret_cast<std::uintptr_t>(&__ImageBase) : 0;
    return reinterpret_cast<T*>(base + address);
}

// Null when the copy cannot be made; the library then binds all the same but cannot be
// given back.
const FARPROC* LazyEntriesOf(PCImgDelayDescr descriptor, FARPROC* slots,
                             std::size_t slotCount) noexcept {
    try {
        std::lock_guard lock(lazyEntriesMutex);
        auto [entry, added] = lazyEntries.try_emplace(descriptor);
        if (added) {
            for (std::size_t i = 0; i < slotCount; ++i) {
                entry->second.push_back(Slot(slots[i]).load(std::memory_order_acquire));
            }
        }
        return entry->second.data();
    } catch (...) {
        return nullptr;
    }
}

std::size_t SlotCountOf(PCImgDelayDescr descriptor) {
    const auto* names = At<const IMAGE_THUNK_DATA32>(descriptor, descriptor->rvaINT);
    std::size_t count = 0;
    while (names[count].u1.AddressOfData != 0) ++count;
    return count;
}

ImportView ViewOf(PCImgDelayDescr descriptor) noexcept {
    auto* slots = At<FARPROC>(descriptor, descriptor->rvaIAT);
    const std::size_t slotCount = SlotCountOf(descriptor);
    const FARPROC* lazy = descriptor->rvaUnloadIAT != 0
                              ? At<const FARPROC>(descriptor, descriptor->rvaUnloadIAT)
                              : LazyEntriesOf(descriptor, slots, slotCount);
    return {descriptor,
            At<const char>(descriptor, descriptor->rvaDLLName),
            At<HMODULE>(descriptor, descriptor->rvaHmod),
            slots,
            slotCount,
            lazy};
}

// The name of the function in `slot`: the import-name-table entry at the slot's index holds
// the relative address of a 2-byte hint, then the name. An import by ordinal has no name; it is
// written "#<ordinal>", which no export is called, so that binding it fails with that text.
const char* FunctionNameOf(PCImgDelayDescr descriptor, FARPROC* slot) {
    const auto index = static_cast<std::size_t>(slot - At<FARPROC>(descriptor, descriptor->rvaIAT));
    const auto& entry = At<const IMAGE_THUNK_DATA32>(descriptor, descriptor->rvaINT)[index];
    if (IMAGE_SNAP_BY_ORDINAL32(entry.u1.Ordinal)) {
        thread_local char ordinal[16];
        std::snprintf(ordinal, sizeof ordinal, "#%u",
                      static_cast<unsigned>(IMAGE_ORDINAL32(entry.u1.Ordinal)));
        return ordinal;
    }
    return At<const IMAGE_IMPORT_BY_NAME>(descriptor, entry.u1.AddressOfData)->Name;
}

}  // namespace

PfnDliHook __pfnDliNotifyHook2 = SecureLoadingHook;
PfnDliHook __pfnDliFailureHook2 = SecureLoadingHook;

extern "C" {

// The thunk that calls this pushed the caller's registers and continues into what it returns
// with the caller's arguments. It has no unwind information, so a failure is handed on as the
// address of a function that raises it from the caller's own frame.
FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr descriptor, FARPROC* slot) {
    return reinterpret_cast<FARPROC>(Quellon::DelayLoad::BindFunctionOrThrower(
        ViewOf(descriptor), slot, FunctionNameOf(descriptor, slot)));
}

WINBOOL WINAPI __FUnloadDelayLoadedDLL2(LPCSTR libraryName) {
    return libraryName != nullptr && Quellon::DelayLoad::UnloadLibrary(libraryName) ? TRUE : FALSE;
}

// Binds every function of a library at once. The linker's descriptors are not listed in the
// image's delay-import directory, so only a library whose functions the helper has been asked
// for before can be found by its name.
HRESULT WINAPI __HrLoadAllImportsForDll(LPCSTR libraryName) {
    if (libraryName == nullptr) return HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER);
    PCImgDelayDescr descriptor = nullptr;
    {
        std::lock_guard lock(lazyEntriesMutex);
        for (const auto& [known, entries] : lazyEntries) {
            if (::lstrcmpiA(At<const char>(known, known->rvaDLLName), libraryName) == 0) {
                descriptor = known;
                break;
            }
        }
    }
    if (descriptor == nullptr) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    try {
        const ImportView library = ViewOf(descriptor);
        for (std::size_t i = 0; i < library.slotCount; ++i) {
            FARPROC* slot = &library.slots[i];
            if (library.lazyEntries != nullptr &&
                Slot(*slot).load(std::memory_order_acquire) != library.lazyEntries[i]) {
                continue;  // bound already
            }
            Quellon::DelayLoad::BindFunction(library, slot, FunctionNameOf(descriptor, slot));
        }
    } catch (...) {
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    }
    return S_OK;
}

}  // extern "C"
