#pragma once

#include <windows.h>

#include <string>

namespace Quellon::Platform {

// Whether `module`, a module of this process, is the open verified `file`. Windows hands back an
// already loaded module for a name or path whatever file is there now, so a module is judged by
// what it is, never by the name it was asked for:
//
// - its image must hold what the loader makes of the file, every part that can still be told
//   from the file once the module has run (Quellon::Windows::ImageDifference), its import slots
//   against the functions that this process resolves for them by name or ordinal;
// - and, since what its writable sections held when it was loaded cannot be told from memory
//   once it has run, the file it is mapped from must be the held file itself or a file
//   byte-identical to it (BackingFileDifference).
//
// Returns an empty text when it is the verified file, else the part that differs or what could
// not be told.
std::wstring ModuleDifference(HMODULE module, HANDLE file);

// The decision on the file behind `module`. The system is asked whether the module is mapped
// from the held `file` itself, by the files and not by a name. If not, the file it is mapped
// from is found by `mappedName`, the name the system gives for the mapping (GetMappedFileNameW's
// answer: `\Device\...` on Windows, `\??\X:\...` under Wine, which keeps the name from load
// time even after a rename); that file must still be the one mapped, and byte-identical to the
// held file. An empty name is a system that could not tell. Returns an empty text when the module
// is mapped from the held file or a byte-identical one, else why not; whatever cannot be told is
// a refusal, never a pass.
std::wstring BackingFileDifference(HMODULE module, const std::wstring& mappedName, HANDLE file);

}  // namespace Quellon::Platform
