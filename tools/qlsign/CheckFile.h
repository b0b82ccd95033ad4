#pragma once

#include <string>

#include "ErrorCodes.h"
#include "FileReport.h"
#include "PublicKey.h"

// The code's fixed text, and after it the specific cause where the verifier knows one: "the
// signature block or the signature is malformed: the certificate table does not adjoin the
// block".
std::string ReasonFor(const QLSign::Status& status);

// Verifies the file at `path` against `key`, both digests side by side, and says why it failed.
FileResult CheckFile(const std::string& path, const QLSign::PublicKey& key);
