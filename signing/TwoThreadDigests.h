#pragma once

#include <memory>

#include "ContentDigest.h"

namespace QLSign {

// MD5 on the calling thread and SHA-256 on a thread of its own, over the same chunks, and the
// copy, when there is one, on a third: a pass then takes about as long as MD5 alone, the
// slowest of them. A few chunks are in flight at once, so memory stays bounded (2 MiB). For
// the signing tool only: the verifier that the product links starts no thread. Falls back to
// both digests on the calling thread when no thread can be started.
std::unique_ptr<DigestEngine> MakeTwoThreadDigests(ByteSink* copy);

}  // namespace QLSign
