/*
 * Verifies files against a key ring and turns the verifier's reports into results. CheckFile
 * examines one file in a single call. CheckFiles splits the examination around a shared digest
 * run: one callback opens files and examines them up to their content, the other completes each
 * report once its digests are computed. Names that do not convert and files that do not open
 * become results too, so one bad file does not stop the rest.
 */
#include "CheckFile.h"

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "FileSource.h"
#include "PathText.h"
#include "Verifier.h"

std::string ReasonFor(const QLSign::Status& status) {
    const char* fixed = QLSign::ReasonText(status.Code());
    const char* cause = status.Cause();
    // The cause is added only where it says more than the fixed text, which avoids "X: X".
    if (status.Code() == QLSign::kNoError || std::strcmp(fixed, cause) == 0) return fixed;
    return std::string(fixed) + ": " + cause;
}

namespace {

QLSign::VerifyOptions OptionsFor(const KeyRing& keys) {
    QLSign::VerifyOptions options;
    // A borrowed pointer: `keys` has to outlive the options made from it.
    options.preparedKeys = keys.prepared.get();
    return options;
}

FileResult ResultOf(const QLSign::VerificationReport& report, const KeyRing& keys,
                    const std::filesystem::path& file) {
    FileResult result = ResultFor(report.code, ReasonFor({report.code, report.cause}), file);
    // `keyIndex` counts in the list of keys given to the verifier, so `fingerprints` has to keep
    // the same order as `keys.keys`.
    if (report.expected && report.keyIndex) result.key = keys.fingerprints[*report.keyIndex];
    return result;
}

// The file a listed name names; none on Windows for a name that is not UTF-8, since no file
// has such a name.
std::optional<std::filesystem::path> FileNamed(const std::string& path) {
    try {
        return PathFromText(path);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

FileResult NotUtf8() {
    return FileResult{QLSign::kCannotOpen, "the name is not valid UTF-8", {}};
}

}  // namespace

FileResult CheckFile(const std::string& path, const KeyRing& keys, QLSign::DigestEngine& engine) {
    const std::optional<std::filesystem::path> file = FileNamed(path);
    if (!file) return NotUtf8();
    QLSign::VerifyOptions options = OptionsFor(keys);
    options.digests = &engine;
    return ResultOf(QLSign::ExamineFile(*file, keys.keys, options), keys, *file);
}

std::vector<FileResult> CheckFiles(std::span<const std::string> paths, const KeyRing& keys,
                                   QLSign::ManyFileDigests& digests) {
    // A file whose content is being digested, with what the pass found before it.
    struct Open {
        // The index into `paths` and `results`. It differs from the position in `open` once a file
        // is settled without digesting: if the first file cannot be opened, the second has path 1
        // but lies at open[0].
        std::size_t path;
        std::filesystem::path name;
        QLSign::FileSource file;
        QLSign::VerificationReport report;
    };
    std::vector<FileResult> results(paths.size());
    std::vector<std::unique_ptr<Open>> open;  // in the order handed to `digests`
    const QLSign::VerifyOptions options = OptionsFor(keys);
    std::size_t next = 0;
    digests.Run(
        [&](QLSign::ManyFileDigests::Content& content) {
            // Files that fail before their content is reached get their result here and the loop
            // moves on, so each call hands over one file to digest or, with the paths used up,
            // returns false.
            while (next < paths.size()) {
                const std::size_t i = next++;
                std::optional<std::filesystem::path> name = FileNamed(paths[i]);
                if (!name) {
                    results[i] = NotUtf8();
                    continue;
                }
                auto file = std::make_unique<Open>();
                file->path = i;
                file->name = std::move(*name);
                if (const QLSign::ErrorCode code = file->file.Open(file->name)) {
                    results[i] = ResultFor(code, ReasonFor(code), file->name);
                    continue;
                }
                file->report =
                    QLSign::ExamineUpToContent(file->file, file->file.Length(), keys.keys, options);
                if (!file->report.rangesAccepted) {
                    results[i] = ResultOf(file->report, keys, file->name);
                    continue;
                }
                // These point into the Open object, which lies on the heap so that growth of the
                // vector does not move it. It has to live until its digests are delivered.
                content = {&file->file, &file->report.ranges, file->file.Length()};
                open.push_back(std::move(file));
                return true;
            }
            return false;
        },
        [&](std::size_t order, const QLSign::Status& status, const QLSign::DigestRecord& computed) {
            Open& file = *open[order];
            QLSign::FinishExamination(file.report, status, computed);
            results[file.path] = ResultOf(file.report, keys, file.name);
            // The slot is emptied, not erased, because `order` still indexes the files behind it.
            open[order].reset();  // closes the file
        });
    return results;
}
