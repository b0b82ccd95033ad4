// Who else may read or change a private-key file. Windows keeps that in the file's ACL, which
// mode bits do not describe (the C library makes them up from the read-only attribute), and
// qlsign does not judge ACLs: on Windows it gives no warning either way.
#include <string>

#include "LoadKeys.h"

std::string KeyFileExposure(const std::string&) {
    return {};
}
