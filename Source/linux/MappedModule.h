#pragma once

namespace Quellon::Platform {

// The module that the process already has mapped from the file open as `file` (the same device
// and inode; the host may have linked or loaded it before this code asked for it), with one
// more reference taken on it; null when no loaded module was mapped from that file.
void* FindMappedModule(int file);

}  // namespace Quellon::Platform
