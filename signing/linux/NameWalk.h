#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "Descriptor.h"

// How qlsign on Linux finds the file a name leads to, for the file it signs and for the file it
// writes: one component at a time (openat with O_PATH | O_NOFOLLOW), so that what is checked is
// what is used, and a symbolic link met on the way is followed only where the kernel's
// fs.protected_symlinks rule would follow it, applied to every link and to root as well (see
// MayFollow). Otherwise it is refused by name. Links in /proc (/dev/stdout leads to
// /proc/self/fd/1) name open files rather than paths: the kernel follows those. Nothing on the
// way is opened for reading or writing, so a FIFO or a device there sees no open.
namespace QLSign {

// The kernel's fs.protected_symlinks rule: a link is followed when it belongs to the one who
// follows it or to its folder's owner, or when its folder is neither sticky nor writable by
// others, so that no one else can have put it there. A FIFO or device at the output's name is
// written through on the same terms.
bool MayFollow(const struct stat& link, const struct stat& folder);

// What a name leads to.
struct WalkedName {
    Descriptor folder;  // the folder that holds `name`; none when a link in /proc led here
    std::string name;
    Descriptor object;  // what is there, opened as a path only (O_PATH); none when nothing is
    struct stat status {};
    std::filesystem::path followed;  // the name with its links followed, for messages
};

// Why a name could not be walked; the message starts with the name as given (or, for a link
// that is not followed, with that link) and gives the reason.
class NameError : public std::runtime_error {
  public:
    NameError(const std::string& what, bool folderMissing = false)
        : std::runtime_error(what), folderMissing(folderMissing) {}
    // A folder on the way does not exist: the caller words it (the message is only "NAME: " and
    // the system's reason).
    bool folderMissing;
};

// Walks `name`; nothing at its last component is not an error (`object` is then invalid).
// Throws NameError.
WalkedName WalkName(const std::filesystem::path& name);

}  // namespace QLSign
