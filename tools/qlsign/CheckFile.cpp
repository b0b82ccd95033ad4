#include "CheckFile.h"

#include <cstring>
#include <filesystem>

#include "TwoThreadDigests.h"
#include "Verifier.h"

std::string ReasonFor(const QLSign::Status& status) {
    const char* fixed = QLSign::ReasonText(status.Code());
    const char* cause = status.Cause();
    if (status.Code() == QLSign::kNoError || std::strcmp(fixed, cause) == 0) return fixed;
    return std::string(fixed) + ": " + cause;
}

FileResult CheckFile(const std::string& path, const QLSign::PublicKey& key) {
    QLSign::VerifyOptions options;
    options.digests = QLSign::MakeTwoThreadDigests;
    const QLSign::VerificationReport report =
        QLSign::ExamineFile(std::filesystem::path(path), key, options);
    return ResultFor(report.code, ReasonFor({report.code, report.cause}), path);
}
