#pragma once

#include <windows.h>

#include <string>

namespace Quellon::Platform {

// Whether `module` was mapped from the bytes of the open `file`, judged as module-integrity
// checkers judge it, by content rather than by name: Windows hands back an already loaded module
// for a name or path whatever file is there now, and the name it keeps for a module is the one
// from load time. The module's layout (image size, sections) must be the file's, and every
// section that is not writable must hold the file's bytes once the file's base relocations are
// applied for the address the module was loaded at; the import address table, which the loader
// fills in, is left out, and so is a word that the GNU runtime's pseudo-relocations pointed
// from an import slot to the imported object (it differs from the file by exactly that).
//
// Returns an empty text when it was, else why not.
std::wstring ImageDifference(HMODULE module, HANDLE file);

}  // namespace Quellon::Platform
