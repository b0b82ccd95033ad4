#include "CheckFile.h"

#include <cstring>
#include <filesystem>

#include "KeyFingerprint.h"
#include "TwoThreadDigests.h"
#include "Verifier.h"

std::string ReasonFor(const QLSign::Status& status) {
    const char* fixed = QLSign::ReasonText(status.Code());
    const char* cause = status.Cause();
    if (status.Code() == QLSign::kNoError || std::strcmp(fixed, cause) == 0) return fixed;
    return std::string(fixed) + ": " + cause;
}

FileResult CheckFile(const std::string& path, const std::vector<QLSign::PublicKey>& keys) {
    QLSign::VerifyOptions options;
    options.digests = QLSign::MakeTwoThreadDigests;
    QLSign::VerificationReport report;
    const QLSign::PublicKey* opener = nullptr;
    for (const QLSign::PublicKey& key : keys) {
        // A signature that does not open stops the pass before the content is read.
        report = QLSign::ExamineFile(std::filesystem::path(path), key, options);
        if (report.expected) {
            opener = &key;
            break;
        }
        if (report.code != QLSign::kMalformed ||
            report.signatureStatus.Code() == QLSign::kNoError) {
            break;  // not a matter of the key
        }
    }
    FileResult result = ResultFor(report.code, ReasonFor({report.code, report.cause}), path);
    if (opener != nullptr) result.key = KeyFingerprint(*opener);
    return result;
}
