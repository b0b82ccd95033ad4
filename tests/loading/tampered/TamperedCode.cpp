// Linked into a modified build of the system utility library: the code that an attacker who can
// write the library's file wants the UI's process to run. Whenever it runs, it leaves the file
// that QUELLON_TAMPERED_CODE_MARKER names.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

void LeaveMarker() {
    if (const char* marker = std::getenv("QUELLON_TAMPERED_CODE_MARKER")) {
        const int file = ::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (file >= 0) ::close(file);
    }
}

[[gnu::constructor]] void RunOnLoad() {
    LeaveMarker();
}

}  // namespace
