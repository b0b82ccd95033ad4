#pragma once

namespace QLSign {

// An open file as the system hands it out: a descriptor.
using NativeFileHandle = int;

}  // namespace QLSign
