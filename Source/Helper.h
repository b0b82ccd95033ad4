#pragma once

#include <string>

namespace Quellon::Utilities {

// A module name as the import tables store it (narrow text) as wide text: the whole name,
// decoded as UTF-8, up to its first NUL.
std::wstring WidenModuleName(const std::string& name);

// Makes `name` the absolute path that secure loading uses: a bare or relative name is taken
// to be next to this module's own file; a name with a drive letter, or one starting with '/',
// is already absolute. Every backslash becomes '/'. Raises Exception when the name is empty or
// this module's own path is unknown.
void ResolveModulePath(std::wstring& name);

}  // namespace Quellon::Utilities
