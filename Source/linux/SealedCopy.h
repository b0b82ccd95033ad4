#pragma once

#include <string>

namespace Quellon::Platform {

// A sealed memory file with the bytes that `file` holds now, read once from its start: no
// write, shrink or growth is possible any more, so what is verified in it is what is loaded
// from it. `name` labels it in the process's maps (the kernel keeps 249 bytes of it). Returns its
// descriptor (close-on-exec), or -1 with errno set; the copy is made at most up to one byte past
// the largest signed file, so that an oversized file still fails verification rather than
// exhausting memory.
int SealedCopy(int file, const std::string& name);

}  // namespace Quellon::Platform
