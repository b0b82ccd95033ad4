#pragma once

#include <string>

namespace Quellon::Utilities {

// System utility library: process helpers.
class Tools {
  public:
    // Starts `program` (its path wrapped in double quotes) with the command-line text
    // `arguments`, without waiting for it. Returns the new process's id, 0 when it could not
    // be started.
    //
    // Only a program that carries the maker's valid QLSign signature is started, and only the
    // very file whose signature was checked: the program is opened once, checked through that
    // open file and started from it, while nobody else can change it (on Windows the file is
    // held open without write or delete sharing from the check until the start, and the program
    // is created suspended and resumed only when its image is that file; on Linux the
    // file and every directory above it must be such that only root or this user can change
    // them). The start-scan command's own signature check comes earlier and gives the user its
    // own message; this one is what makes a swap after that check useless.
    static unsigned long Run(const std::wstring& program, const std::wstring& arguments);
};

}  // namespace Quellon::Utilities
