// Why an O_PATH descriptor first: an open for reading, even O_NONBLOCK | O_NOCTTY, runs a
// device's open (a tape drive rewinds or loads, a serial line raises its modem lines) and counts
// as a FIFO's reader, releasing a writer that waits for one. O_PATH reaches neither, and fstat
// works through it. A regular file is then opened for reading through that very descriptor by
// its /proc/self/fd name (Linux has no openat(fd, "", O_RDONLY) with AT_EMPTY_PATH), so no
// other file can be put in its place in between.
#include "SigningInput.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "NameWalk.h"
#include "Signer.h"

namespace QLSign {

namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

}  // namespace

void OpenSigningInput(const std::filesystem::path& input, FileSource& source) {
    const std::string shown = input.string();
    WalkedName found;
    try {
        found = WalkName(input);
    } catch (const NameError& e) {
        throw InputError(e.folderMissing ? shown + ": " + Reason(ENOENT) : e.what());
    }
    if (!found.object.Valid()) throw InputError(shown + ": " + Reason(ENOENT));
    if (S_ISDIR(found.status.st_mode)) throw InputError(shown + ": " + Reason(EISDIR));
    if (!S_ISREG(found.status.st_mode)) throw InputError(shown + ": not a regular file");
    const std::string self = "/proc/self/fd/" + std::to_string(found.object.Get());
    Descriptor read(::open(self.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!read.Valid() && errno == ENOENT && found.folder.Valid()) {
        // No /proc (a build chroot): opened by its name in the folder held, never through a
        // link and never waiting, and then it must be the file examined.
        read = Descriptor(::openat(found.folder.Get(), found.name.c_str(),
                                   O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
        struct stat opened {};
        if (read.Valid() &&
            (::fstat(read.Get(), &opened) != 0 || opened.st_dev != found.status.st_dev ||
             opened.st_ino != found.status.st_ino)) {
            throw InputError(shown + ": was replaced by another file while it was being opened");
        }
    }
    if (!read.Valid()) throw InputError(shown + ": " + Reason(errno));
    if (source.Adopt(read.Get()) != kNoError) throw InputError(shown + ": not a regular file");
    read.Release();
}

}  // namespace QLSign
