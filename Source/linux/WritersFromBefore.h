#pragma once

#include <string>

namespace Quellon::Platform {

// Whether anyone holds a file open for writing now: a writer who opened it while it was still
// writable to them keeps that descriptor whatever its owner and mode say since, and the pages of
// a module mapped from it follow what they write.
struct WriterCheck {
    enum Result {
        kNoWriter,    // proven: no descriptor open for writing exists, or none can write
        kWriter,      // someone holds it open for writing
        kCannotTell,  // neither could be proven; `reason` says why
    };
    Result result;
    std::string reason;
};

// Checks the file open as `file`, and on an overlay also the layer's file that holds its data.
WriterCheck CheckWritersFromBefore(int file);

}  // namespace Quellon::Platform
