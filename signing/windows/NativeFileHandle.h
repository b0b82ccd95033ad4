#pragma once

namespace QLSign {

// An open file as the system hands it out: a HANDLE, spelt without <windows.h> so that the
// verifier's users need not include it.
using NativeFileHandle = void*;

}  // namespace QLSign
