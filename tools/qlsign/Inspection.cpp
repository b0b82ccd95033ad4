/*
 * Runs the verifier once and sorts its report into an Inspection, which the inspect command then
 * prints. The report's single code is assigned to the stage that failed, and each early return
 * leaves the later fields at their defaults.
 */
#include "Inspection.h"

#include "CheckFile.h"
#include "TwoThreadDigests.h"
#include "Verifier.h"

using namespace QLSign;

Inspection InspectFile(const std::filesystem::path& path, const KeyRing& keys) {
    TwoThreadDigests engine;
    VerifyOptions options;
    // The options hold plain pointers to the engine and to the prepared keys, so both must live
    // until ExamineFile returns.
    options.digests = &engine;
    options.preparedKeys = keys.prepared.get();
    options.describeAll = true;
    const VerificationReport report = ExamineFile(path, keys.keys, options);

    Inspection seen;
    seen.result = ResultFor(report.code, ReasonFor({report.code, report.cause}), path);
    if (seen.result.Unreadable()) return seen;
    seen.length = report.fileLength;
    seen.executable = report.executable;
    if (report.code == kExecutableHeader) {
        seen.headerCode = {report.code, report.cause};
        return seen;
    }
    if (!report.block) {
        seen.blockCode = {report.code, report.cause};
        return seen;
    }
    seen.block = report.block;
    seen.blockTotal = report.blockTotal;
    seen.ranges = report.ranges;
    seen.rangesCode = report.rangesStatus;
    if (report.rangesAccepted) seen.signedLength = report.signedLength;
    seen.computed = report.computed;
    if (report.signatureStatus != kNoError) seen.signatureProblem = report.signatureStatus.Cause();
    seen.expected = report.expected;
    // One index serves the keys and their fingerprints, so the two lists in the KeyRing must keep
    // the same order.
    if (report.expected && report.keyIndex) {
        seen.keyIndex = report.keyIndex;
        seen.result.key = keys.fingerprints[*report.keyIndex];
    }
    return seen;
}
