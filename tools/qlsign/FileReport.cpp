/*
 * Puts the outcome of one file into words. ResultFor builds a FileResult and, for codes that mean
 * the file could not be opened, asks SystemReason for a better explanation; Describe and JsonLine
 * then format the result.
 */
#include "FileReport.h"

#include <iostream>
#include <system_error>

#include "JsonText.h"

namespace fs = std::filesystem;

std::string SystemReason(const fs::path& file) {
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (error) return error.message();
    // Directories and special files are answered before OpenReason is called, so it gets only what
    // was a regular file a moment ago.
    if (fs::is_directory(status)) return std::make_error_code(std::errc::is_a_directory).message();
    if (!fs::is_regular_file(status)) return "not a regular file";
    return OpenReason(file);
}

FileResult ResultFor(QLSign::ErrorCode code, std::string cause, const fs::path& file) {
    FileResult result{code, std::move(cause), {}};
    if (result.Unreadable()) {
        // An empty reason means the file can be opened by now, so the verifier's own cause stays.
        if (std::string reason = SystemReason(file); !reason.empty()) result.reason = reason;
    }
    return result;
}

std::string Describe(const FileResult& result) {
    if (result.Verified()) return "verified";
    return "not verified: " + result.reason + " (QLSign error code " + std::to_string(result.code) +
           ")";
}

// Adds no newline; the caller ends the line.
std::string JsonLine(std::string_view path, const FileResult& result) {
    return "{\"path\":" + Quellon::Text::JsonQuote(path) +
           ",\"verified\":" + (result.Verified() ? "true" : "false") +
           ",\"code\":" + std::to_string(result.code) +
           ",\"reason\":" + Quellon::Text::JsonQuote(result.reason) +
           ",\"key\":" + Quellon::Text::JsonQuote(result.key) + "}";
}

void ReportError(std::string_view file, std::string_view reason) {
    std::cerr << "qlsign: " << file << ": " << reason << '\n';
}
