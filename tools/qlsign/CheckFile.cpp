#include "CheckFile.h"

#include <cstring>
#include <filesystem>
#include <memory>

#include "FileSource.h"
#include "Verifier.h"

std::string ReasonFor(const QLSign::Status& status) {
    const char* fixed = QLSign::ReasonText(status.Code());
    const char* cause = status.Cause();
    if (status.Code() == QLSign::kNoError || std::strcmp(fixed, cause) == 0) return fixed;
    return std::string(fixed) + ": " + cause;
}

namespace {

QLSign::VerifyOptions OptionsFor(const KeyRing& keys) {
    QLSign::VerifyOptions options;
    options.preparedKeys = keys.prepared.get();
    return options;
}

FileResult ResultOf(const QLSign::VerificationReport& report, const KeyRing& keys,
                    const std::string& path) {
    FileResult result = ResultFor(report.code, ReasonFor({report.code, report.cause}), path);
    if (report.expected && report.keyIndex) result.key = keys.fingerprints[*report.keyIndex];
    return result;
}

}  // namespace

FileResult CheckFile(const std::string& path, const KeyRing& keys, QLSign::DigestEngine& engine) {
    QLSign::VerifyOptions options = OptionsFor(keys);
    options.digests = &engine;
    return ResultOf(QLSign::ExamineFile(std::filesystem::path(path), keys.keys, options), keys,
                    path);
}

std::vector<FileResult> CheckFiles(std::span<const std::string> paths, const KeyRing& keys,
                                   QLSign::ManyFileDigests& digests) {
    // A file whose content is being digested, with what the pass found before it.
    struct Open {
        std::size_t path;
        QLSign::FileSource file;
        QLSign::VerificationReport report;
    };
    std::vector<FileResult> results(paths.size());
    std::vector<std::unique_ptr<Open>> open;  // in the order handed to `digests`
    const QLSign::VerifyOptions options = OptionsFor(keys);
    std::size_t next = 0;
    digests.Run(
        [&](QLSign::ManyFileDigests::Content& content) {
            while (next < paths.size()) {
                const std::size_t i = next++;
                auto file = std::make_unique<Open>();
                file->path = i;
                if (const QLSign::ErrorCode code =
                        file->file.Open(std::filesystem::path(paths[i]))) {
                    results[i] = ResultFor(code, ReasonFor(code), paths[i]);
                    continue;
                }
                file->report =
                    QLSign::ExamineUpToContent(file->file, file->file.Length(), keys.keys, options);
                if (!file->report.rangesAccepted) {
                    results[i] = ResultOf(file->report, keys, paths[i]);
                    continue;
                }
                content = {&file->file, &file->report.ranges, file->file.Length()};
                open.push_back(std::move(file));
                return true;
            }
            return false;
        },
        [&](std::size_t order, const QLSign::Status& status, const QLSign::DigestRecord& computed) {
            Open& file = *open[order];
            QLSign::FinishExamination(file.report, status, computed);
            results[file.path] = ResultOf(file.report, keys, paths[file.path]);
            open[order].reset();  // closes the file
        });
    return results;
}
