#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "ErrorCodes.h"

// How one file fared, in the words qlsign prints and writes into its JSON output.
struct FileResult {
    QLSign::ErrorCode code = QLSign::kNoError;
    // What went wrong, in words: the specific cause where the verifier knows it, the system's
    // reason when the file could not be opened; "verified" on success.
    std::string reason = "verified";
    // The SHA-256 fingerprint of the public key that opened the signature; empty when none did.
    std::string key;

    bool Verified() const { return code == QLSign::kNoError; }
    // The file could not be opened at all, so there is nothing to say about its contents.
    bool Unreadable() const { return code == QLSign::kFileMissing || code == QLSign::kCannotOpen; }
};

// Why the system will not let the file be read ("No such file or directory"); empty when it
// can be.
std::string SystemReason(const std::filesystem::path& file);

// Why `file`, found a regular file, cannot be opened for reading; empty when it can. On Linux
// the open waits for no FIFO's writer and takes no terminal (the name may lead elsewhere by
// now). Each platform has its own.
std::string OpenReason(const std::filesystem::path& file);

// The result for `code`; for a file that cannot be opened, the reason the system gives.
FileResult ResultFor(QLSign::ErrorCode code, std::string cause, const std::filesystem::path& file);

// "not verified: REASON (QLSign error code N)", or "verified".
std::string Describe(const FileResult& result);

// One line of JSON: {"path":..., "verified":..., "code":..., "reason":..., "key":...}.
std::string JsonLine(std::string_view path, const FileResult& result);

// Prints "qlsign: FILE: REASON" to stderr.
void ReportError(std::string_view file, std::string_view reason);
