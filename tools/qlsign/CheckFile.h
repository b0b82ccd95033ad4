#pragma once

#include <string>

#include "FileReport.h"
#include "PublicKey.h"

// What `code` means, in words.
const char* CodeReason(QLSign::ErrorCode code);

// Verifies the file at `path` against `key` and says why it failed.
FileResult CheckFile(const std::string& path, const QLSign::PublicKey& key);
