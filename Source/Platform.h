#pragma once

#include <cstdint>
#include <string>

// FileHandle, kNoFile, ModuleHandle and kPathSeparator, from the platform's own directory.
#include "PlatformTypes.h"

// The few system services that secure loading needs, in one place so that the rest of the
// loading code stays the same on every platform. Each platform implements them in its own
// directory, which the build puts on the include path. Paths are wide text, as everywhere in
// the loading code; a platform whose system calls take narrow text converts them here.
namespace Quellon::Platform {

// The calling thread's last system error, as the system numbers it.
std::uint32_t LastError();
void SetLastError(std::uint32_t error);

// The lock step: opens an existing regular library file so that, until CloseFile, what
// VerifyOpenFile checks through the handle is exactly what LoadModuleFromOpenFile loads, and
// nothing written to the file in the meantime can reach the process. Fails, with LastError set,
// when the file cannot be opened, is not a regular file or cannot be held that way; then
// LastOpenFailure says more where the system's error alone does not.
FileHandle OpenLocked(const std::wstring& path);

// What this thread's last failed OpenLocked found at fault beyond LastError (for instance who
// else could change the file); empty when LastError says it all.
std::wstring LastOpenFailure();

// Closes what OpenLocked opened. False, with LastError set, on failure.
bool CloseFile(FileHandle file);

// Checks the QLSign signature of the open file, read through `file` itself and never by its
// path again: whatever has since been renamed or replaced at the path it was opened by, the
// bytes checked are the open file's. Returns what QLSignVerifyFile returns, with the QLSign
// error code in `*errorCode` on a failure.
std::int16_t VerifyOpenFile(FileHandle file, std::int32_t* errorCode);

// Loads the module from the open file itself, so the module is what was checked through the
// same handle; a module that the process already has from that file is handed back again. On
// Linux `path` is remembered as the module's file path for FindLoadedModule and
// LoadedModulePath; on Windows the module is loaded by the held file's own path, `path` is not
// used, and a module already loaded under that name is used only when its image is the held
// file. Null on failure, with LastError set and the loader's own explanation in
// LastLoadFailure.
ModuleHandle LoadModuleFromOpenFile(FileHandle file, const std::wstring& path);

// The loader's explanation of this thread's last failed LoadModuleFromOpenFile.
std::string LastLoadFailure();

// Stores `value` in a module-handle slot with one atomic exchange and returns what the slot
// held before: how a lazily loaded library's handle is published to every thread at once.
ModuleHandle ExchangeModuleHandle(ModuleHandle& slot, ModuleHandle value);

// Gives back one reference taken by LoadModuleFromOpenFile.
bool ReleaseModule(ModuleHandle module);

// The module loaded from `path`, without taking a reference; null when there is none. On
// Linux only a module that this layer loaded and still holds; on Windows any module of the
// process loaded under that path or name, whoever loaded it (GetModuleHandleW).
ModuleHandle FindLoadedModule(const std::wstring& path);

// The path (UTF-8) of `module`. On Linux the path under which this layer first loaded it,
// empty when this layer holds no such module; on Windows the module's file name as the system
// reports it now (GetModuleFileNameW), for any module, empty when the system cannot tell.
std::string LoadedModulePath(ModuleHandle module);

// The address of the exported function `name`; null, with LastError set, when it has none.
void* FindFunction(ModuleHandle module, const char* name);

// The full path of the module that contains this code; empty, with LastError set, when the
// system cannot tell.
std::wstring OwnModulePath();

}  // namespace Quellon::Platform
