// Who else may read or change a private-key file, from its mode bits.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "LoadKeys.h"

std::string KeyFileExposure(const std::string& path) {
    struct stat status {};
    // The key has been read by now; a file gone since has nothing left to warn of.
    if (::stat(path.c_str(), &status) != 0) return {};
    const mode_t mode = status.st_mode & 07777;
    const bool othersRead = (mode & S_IROTH) != 0;
    const bool othersWrite = (mode & S_IWOTH) != 0;
    const bool groupWrite = (mode & S_IWGRP) != 0;
    if (!othersRead && !othersWrite && !groupWrite) return {};
    std::string exposure;
    if (othersRead || othersWrite) {
        exposure = std::string(othersRead ? "readable" : "") +
                   (othersRead && othersWrite ? " and " : "") + (othersWrite ? "writable" : "") +
                   " by other users";
    }
    if (groupWrite) exposure += std::string(exposure.empty() ? "" : ", ") + "writable by its group";
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
    return exposure + " (mode " + octal + "): a private key should be 0600 or 0640";
}
