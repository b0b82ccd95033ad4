#pragma once

#include <string>

namespace Quellon::Utilities::ProfileStore {

// Replaces the file at `path` (UTF-8) by `document`, keeping its permissions. Readers see the
// old file or the new one, never a part; the data is on disk before the name moves, so a
// crash cannot leave an empty file behind either. Throws std::runtime_error naming the file
// and the system's reason; the file is then left as it was.
void ReplaceFileAtomically(const std::string& path, const std::string& document);

}  // namespace Quellon::Utilities::ProfileStore
