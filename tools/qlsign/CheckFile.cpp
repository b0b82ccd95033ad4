#include "CheckFile.h"

#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "PathText.h"
#include "Verifier.h"

std::string ReasonFor(const QLSign::Status& status) {
    const char* fixed = QLSign::ReasonText(status.Code());
    const char* cause = status.Cause();
    if (status.Code() == QLSign::kNoError || std::strcmp(fixed, cause) == 0) return fixed;
    return std::string(fixed) + ": " + cause;
}

FileResult CheckFile(const std::string& path, const KeyRing& keys, QLSign::DigestEngine& engine) {
    QLSign::VerifyOptions options;
    options.digests = &engine;
    options.preparedKeys = keys.prepared.get();
    std::filesystem::path file;
    try {
        file = PathFromText(path);
    } catch (const std::runtime_error&) {
        // Only on Windows, for a listed name that is not UTF-8: no file has that name.
        return FileResult{QLSign::kCannotOpen, "the name is not valid UTF-8", {}};
    }
    const QLSign::VerificationReport report = QLSign::ExamineFile(file, keys.keys, options);
    FileResult result = ResultFor(report.code, ReasonFor({report.code, report.cause}), file);
    if (report.expected && report.keyIndex) result.key = keys.fingerprints[*report.keyIndex];
    return result;
}
