#pragma once

#include <optional>
#include <string>

namespace Quellon::Linux {

// Whether anyone but root or the effective user could change the file open as `file`, which
// was opened by `path` (UTF-8; a relative path is taken from the working directory): by
// writing it, or by changing any directory that leads to it so that the path names another
// file. Symbolic links are followed as the system follows them, and each directory passed on
// the way counts. A directory that others may write is accepted only when it is sticky and the
// entry taken from it belongs to root or the effective user, since only they can then rename
// or remove that entry. Write permission for a group counts as permission for others: who is
// in a group cannot be told reliably.
//
// Returns nothing when the place is trusted, else the reason: the path at fault with its owner
// and mode, or why the check could not be made.
std::optional<std::string> UntrustedPlace(const std::string& path, int file);

}  // namespace Quellon::Linux
