#pragma once

// The delay-load records, hooks and entry points exactly as Windows publishes them: the
// linker's thunks and the RVA-based ImgDelayDescr come from the delay-import libraries that
// the build makes for the companion libraries, and DelayLoadEntryPoints.cpp translates each
// descriptor for the shared procedure in DelayLoadBinding.h.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: delayimp.h builds on its types.
#include <delayimp.h>

#include <atomic>

#include "Platform.h"

// One function slot of an import address table: the linker's lazy thunk until the function is
// bound, its address afterwards. Every access goes through Slot(), since calls read it while
// another thread may be binding it.
using ImportSlot = FARPROC;

inline std::atomic_ref<FARPROC> Slot(ImportSlot& slot) {
    return std::atomic_ref<FARPROC>(slot);
}

extern "C" {
// Binds the function of `slot` in the library of `descriptor`, loading the library on first
// need, and returns the address that the linker's thunk continues into. Never lets an
// exception out: the thunk has no unwind information.
FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr descriptor, FARPROC* slot);
}
