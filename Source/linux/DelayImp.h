#pragma once

#include <atomic>
#include <cstdint>

#include "Platform.h"

// The delay-load records and entry points, named and laid out as the Windows delay-load
// interface has them, for a platform whose linker makes no delay-import tables: the tables
// are built by DelayImport.h, with plain addresses where Windows keeps relative ones, and the
// entry points (DelayLoadEntryPoints.cpp) translate them for the shared procedure in
// DelayLoadBinding.h.

// One function slot of an import address table: the lazy entry until the function is bound,
// its address afterwards. A plain pointer, so that the tables are filled in by the loader
// before any code of the module runs; every access goes through Slot(), since calls read it
// while another thread may be binding it.
using ImportSlot = void*;

inline std::atomic_ref<void*> Slot(ImportSlot& slot) {
    return std::atomic_ref<void*>(slot);
}

struct ImgDelayDescr {
    std::uint32_t grAttrs;                   // dlattrRva on Windows; 0 here
    const char* szName;                      // the library's file name
    Quellon::Platform::ModuleHandle* phmod;  // module-handle slot, atomic access
    ImportSlot* pIAT;                        // import address table, null-terminated
    const char* const* pINT;                 // function names, by slot
    const void* pBoundIAT;                   // unused
    const ImportSlot* pUnloadIAT;            // each slot's lazy entry
    std::uint32_t dwTimeStamp;               // unused
};

struct DelayLoadProc {
    int fImportByName;
    union {
        const char* szProcName;
        std::uint32_t dwOrdinal;
    };
};

struct DelayLoadInfo {
    std::uint32_t cb;  // size of this record
    const ImgDelayDescr* pidd;
    ImportSlot* ppfn;
    const char* szDll;
    DelayLoadProc dlp;
    Quellon::Platform::ModuleHandle hmodCur;
    void* pfnCur;
    std::uint32_t dwLastError;
};

enum : unsigned {
    dliStartProcessing = 0,
    dliNotePreLoadLibrary = 1,
    dliNotePreGetProcAddress = 2,
    dliFailLoadLib = 3,
    dliFailGetProc = 4,
    dliNoteEndProcessing = 5,
};

using PfnDliHook = void* (*)(unsigned notification, DelayLoadInfo* info);

extern "C" {
// Binds the function of `slot` in the library of `descriptor`, loading the library on first
// need, and returns its address. Raises Quellon::Utilities::Exception on failure.
void* __delayLoadHelper2(const ImgDelayDescr* descriptor, ImportSlot* slot);

// Gives back the library that the helper loaded under `libraryName` and puts every function
// slot of it back on its lazy entry. False when no such library is loaded.
bool __FUnloadDelayLoadedDLL2(const char* libraryName);

extern const PfnDliHook __pfnDliNotifyHook2;
extern const PfnDliHook __pfnDliFailureHook2;
}
