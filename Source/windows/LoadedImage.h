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
// - the file it is mapped from, as the system names it (GetMappedFileNameW's answer), must be the
// held
//   file itself (the same volume and file ID) or a file byte-identical to it
//   (BackingFileDifference). What a module's writable sections held when it was loaded cannot be
//   told from memory once it has run; only the file behind it can say.
//
// Returns an empty text when it is the verified file, else the part that differs or what could
// not be told.
std::wstring ModuleDifference(HMODULE module, HANDLE file);

// The decision on the file behind a module, from the name the system gave for its mapping:
// `\Device\...` on Windows, which follows renames (and Windows refuses writes to a file mapped
// as an image); `\??\X:\...` under Wine, which keeps the name from load time. An empty name is a
// system that could not tell. Returns an empty text when the name opens the held `file` itself
// or a file byte-identical to it, else why not, naming the file; a name that cannot be opened is
// a refusal, never a pass.
std::wstring BackingFileDifference(const std::wstring& mappedName, HANDLE file);

}  // namespace Quellon::Platform
