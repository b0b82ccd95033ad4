#include "CheckFile.h"

#include <cstring>
#include <filesystem>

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
    const QLSign::VerificationReport report =
        QLSign::ExamineFile(std::filesystem::path(path), keys.keys, options);
    FileResult result = ResultFor(report.code, ReasonFor({report.code, report.cause}), path);
    if (report.expected && report.keyIndex) result.key = keys.fingerprints[*report.keyIndex];
    return result;
}
