#pragma once

#include <filesystem>

#include "FileSource.h"

// The file that qlsign signs, opened for reading the way the file it writes is found: a file
// that another user's link leads to, or a FIFO or device, is never opened for reading. Each
// platform implements it in its own directory.
//
// On Linux the name is walked one component at a time (NameWalk.h), every symbolic link on the
// way followed only where the kernel's fs.protected_symlinks rule would follow it for the
// signer (root included); what the name leads to is looked at through an O_PATH descriptor,
// which reaches no driver and counts as no FIFO reader, and only a regular file is opened
// again for reading, through that descriptor. On Windows a reparse point (a symbolic link,
// junction or mount point) is refused before what it leads to is opened, as an output that is
// one is, and a named pipe's server may not act as the signer (SECURITY_IDENTIFICATION).
namespace QLSign {

// Opens `input` into `source`. Throws InputError naming `input` (or the link on its way that
// is not followed) and the reason: "FILE: No such file or directory", "FILE: Is a directory",
// "FILE: not a regular file", "LINK: a symbolic link owned by uid U in a folder others can
// write; not followed".
void OpenSigningInput(const std::filesystem::path& input, FileSource& source);

}  // namespace QLSign
