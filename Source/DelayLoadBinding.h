#pragma once

#include <cstddef>
#include <vector>

#include "DelayImp.h"
#include "Platform.h"

// The delay-load helper's procedure, the same on every platform. Each platform keeps its own
// descriptor layout and entry points in its directory (DelayImp.h there): Windows has the
// linker's RVA-based ImgDelayDescr and the thunks that call __delayLoadHelper2; Linux builds
// equivalent tables itself with plain pointers. Either entry point translates its descriptor
// into an ImportView and calls BindFunction (or BindFunctionOrThrower, where an exception
// must not leave the helper), and __FUnloadDelayLoadedDLL2 calls UnloadLibrary.
//
// DelayImp.h supplies ImgDelayDescr, DelayLoadInfo (cb, pidd, ppfn, szDll, dlp, hmodCur,
// pfnCur, dwLastError), ImportSlot and Slot() (atomic access to one slot), PfnDliHook, the
// dli* notifications and the declarations of __pfnDliNotifyHook2 and __pfnDliFailureHook2.
namespace Quellon::DelayLoad {

// One library's import tables as the procedure needs them, whatever the descriptor's layout.
// Every pointer must stay valid while the library is loaded: the unload list keeps a copy of
// the view.
struct ImportView {
    // Handed to the hooks as DelayLoadInfo::pidd, and what UnloadListSnapshot reports.
    const ImgDelayDescr* descriptor;
    // The library's file name as the import table spells it.
    const char* libraryName;
    // Null until the library is loaded; read and published atomically.
    Platform::ModuleHandle* moduleHandle;
    // The import address table: one slot per function.
    ImportSlot* slots;
    std::size_t slotCount;
    // Each slot's lazy entry, which UnloadLibrary puts back. Where the descriptor carries no
    // unload table, a copy of the slots taken before their first binding; null when the
    // library cannot be unloaded (it is then not listed).
    const ImportSlot* lazyEntries;
};

// Binds `slot` of `library` to the function `functionName`, loading the library on first need
// through the hooks: notifications dliStartProcessing to dliNoteEndProcessing go to
// __pfnDliNotifyHook2, failures to __pfnDliFailureHook2. The first thread to load the library
// publishes its handle with one atomic exchange; a thread that loaded it at the same time gives
// its own reference back. Returns the function's address, which the slot then holds. Raises
// whatever the hooks raise; a hook that supplies nothing on a failure raises
// Quellon::Utilities::Exception.
void* BindFunction(const ImportView& library, ImportSlot* slot, const char* functionName);

// As BindFunction, but never lets an exception out: on a failure it keeps the exception for
// this thread and returns the address of RaisePendingFailure instead. For a helper entered
// through code with no unwind information, whose caller then calls that address in its own
// frame, so that the exception starts from an ordinary call.
void* BindFunctionOrThrower(const ImportView& library, ImportSlot* slot,
                            const char* functionName) noexcept;

// Rethrows the exception that this thread's last BindFunctionOrThrower kept, once. Ignores the
// arguments of the call it stands in for.
[[noreturn]] void RaisePendingFailure();

// The failures that BindFunction raises when no hook supplies a replacement: the library, or
// the function named by info.dlp, could not be loaded; info.dwLastError holds the system's
// reason. The hook raises the same on its failure notifications.
[[noreturn]] void RaiseBinaryLoadFailure(const DelayLoadInfo& info);
[[noreturn]] void RaiseFunctionFailure(const DelayLoadInfo& info);

// Gives back the library that BindFunction loaded under `libraryName` (compared letter for
// letter) and puts each of its slots back on its lazy entry. False when no such library is
// listed.
bool UnloadLibrary(const char* libraryName);

// The descriptors of the libraries that BindFunction loaded and that can be unloaded, in
// loading order.
std::vector<const ImgDelayDescr*> UnloadListSnapshot();

}  // namespace Quellon::DelayLoad
