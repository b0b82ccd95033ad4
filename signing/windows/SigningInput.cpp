// Windows has no sticky folders for the Linux rule on links to apply to, and an output that is
// a reparse point is refused (OutputFile.cpp): the file to be signed is held to the same rule,
// looked at as the reparse point itself (FILE_FLAG_OPEN_REPARSE_POINT) before anything it
// leads to is opened. A named pipe or device is refused once opened (FileSource checks the
// type before any read), and the open tells a pipe's server that it may identify the signer
// but not act as it (SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION), as for any name that
// someone else may have chosen.
#include "SigningInput.h"

#include <windows.h>

#include <string>

#include "Signer.h"

namespace QLSign {

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

void OpenSigningInput(const std::filesystem::path& input, FileSource& source) {
    const std::string shown = input.string();
    const DWORD attributes = ::GetFileAttributesW(input.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            throw InputError(shown +
                             ": is a reparse point (a symbolic link, junction or mount point); "
                             "qlsign signs through none: name the file it leads to");
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            throw InputError(shown + ": Is a directory");
        }
    } else if (const DWORD error = ::GetLastError();
               error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        throw InputError(shown + ": No such file or directory");
    }
    // Opened as the reparse point itself, should one have taken the name since: it is then
    // refused below rather than followed.
    HANDLE file = ::CreateFileW(input.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT |
                                    SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        throw InputError(shown + (error == ERROR_ACCESS_DENIED ? ": Permission denied"
                                                               : ": cannot be opened for reading"));
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileType(file) == FILE_TYPE_DISK && ::GetFileInformationByHandle(file, &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        ::CloseHandle(file);
        throw InputError(shown +
                         ": is a reparse point (a symbolic link, junction or mount "
                         "point); qlsign signs through none: name the file it leads to");
    }
    if (source.Adopt(file) != kNoError) {
        ::CloseHandle(file);
        throw InputError(shown + ": not a regular file");
    }
}

}  // namespace QLSign
