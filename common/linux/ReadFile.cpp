/*
 * Examines a path with stat and then reads the file through ReadOpenedFile, which also enforces
 * the size limit.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "JsonFile.h"

namespace Quellon::Text {

std::optional<std::string> ReadFileIfExists(const std::string& path, std::uint64_t maxBytes) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // stat follows links, so a dangling link counts as a missing file.
        if (errno == ENOENT) return std::nullopt;
        throw std::runtime_error(path + ": cannot be examined: " + std::strerror(errno));
    }
    // Tested before opening, because opening a FIFO for reading would block until a writer
    // appears.
    if (!S_ISREG(info.st_mode)) throw std::runtime_error(path + ": not a regular file");

    std::ifstream stream(path, std::ios::binary);
    if (!stream) throw std::runtime_error(path + ": cannot be opened for reading");
    return ReadOpenedFile(stream, path, static_cast<std::uint64_t>(info.st_size), maxBytes);
}

}  // namespace Quellon::Text
