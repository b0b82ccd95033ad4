#pragma once

#include "ProbeCallResult.h"

// The C interface of the Windows probe DLL: a module with its own delay-load helper and the
// linker's delay-import tables over two fixture DLLs (A, B) and one that does not exist
// (Gone). Functions are named "A.Identity", "A.Calls", "A.Missing" (in A's table, not in A),
// "B.Identity" and "Gone.Identity".
extern "C" {

// Calls the function and reports what came back, the Exception caught in the probe itself.
typedef void (*ProbeCallFunction)(const char* function, ProbeCallResult* result);
// Calls the function and lets whatever it raises go to the caller.
typedef int (*ProbeCallUncaughtFunction)(const char* function);
// The function's import address table slot as it stands.
typedef void* (*ProbeSlotValueFunction)(const char* function);
// The paths that the module handler recorded, one per library loaded through the helper.
typedef int (*ProbeModulePathCountFunction)();
// __FUnloadDelayLoadedDLL2 of the probe.
typedef int (*ProbeUnloadFunction)(const char* library);
// __HrLoadAllImportsForDll of the probe.
typedef long (*ProbeLoadAllFunction)(const char* library);
}
