#pragma once

#include <span>
#include <string>
#include <vector>

#include "ContentDigest.h"
#include "ErrorCodes.h"
#include "FileReport.h"
#include "LoadKeys.h"
#include "ManyFileDigests.h"

// The code's fixed text, and after it the specific cause where the verifier knows one: "the
// signature block or the signature is malformed: the certificate table does not adjoin the
// block".
std::string ReasonFor(const QLSign::Status& status);

// Verifies the file at `path` against the first key of `keys` that opens its signature (one
// RSA public operation per key tried; the content is read once, for the key that opened it),
// its digests computed by `engine`, and says why it failed and which key opened it.
FileResult CheckFile(const std::string& path, const KeyRing& keys, QLSign::DigestEngine& engine);

// The same for each of `paths`, results in their order, the contents of several files digested
// together by `digests`; at most one file more than it has lanes is open at a time.
std::vector<FileResult> CheckFiles(std::span<const std::string> paths, const KeyRing& keys,
                                   QLSign::ManyFileDigests& digests);
