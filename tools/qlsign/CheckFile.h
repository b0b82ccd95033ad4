#pragma once

#include <string>
#include <vector>

#include "ErrorCodes.h"
#include "FileReport.h"
#include "PublicKey.h"

// The code's fixed text, and after it the specific cause where the verifier knows one: "the
// signature block or the signature is malformed: the certificate table does not adjoin the
// block".
std::string ReasonFor(const QLSign::Status& status);

// Verifies the file at `path`, both digests side by side, against the first of `keys` that opens
// its signature (one RSA public operation per key tried; the content is read once, for the key
// that opened it), and says why it failed.
FileResult CheckFile(const std::string& path, const std::vector<QLSign::PublicKey>& keys);
