/*
 * Examines a signed file in one pass, from its header to its content, and reports the first step
 * that fails. Callers with a path go through a FileSource to Examine; Examine and
 * ExamineUpToContent share Pass, which starts OpenSSL, and RunFilePass then takes the steps in
 * order. One VerificationReport travels through them, and Fail keeps the earliest code and cause
 * in it. Comparing digests is left to FinishExamination, so that a caller who digests the content
 * elsewhere ends on the same path.
 */
#include "Verifier.h"

#include <new>

#include "BlockShape.h"
#include "ExcludedRanges.h"
#include "ExecutableRanges.h"
#include "FilePass.h"
#include "FileSource.h"
#include "FindSignatureBlock.h"
#include "OpenSslStart.h"
#include "SignatureData.h"
#include "SignatureOpening.h"

namespace QLSign {
namespace {

// The head MD5 takes no part: ComputeContentDigests fills it only on request, so comparing it
// would fail ordinary verifications.
Status CompareDigests(const DigestRecord& computed, const DigestRecord& expected) {
    if (computed.signedLength != expected.signedLength) {
        return {kContentMismatch, "the signed length differs from the signature's"};
    }
    if (computed.contentMd5 != expected.contentMd5) {
        return {kContentMismatch, "the MD5 of the signed content differs from the signature's"};
    }
    if (computed.contentSha256 != expected.contentSha256) {
        return {kContentMismatch, "the SHA-256 of the signed content differs from the signature's"};
    }
    return kNoError;
}

// A negative length gets the same answer as one that is too large. Past this check the length is
// between 1 and kMaxFilePosition, so the later casts to unsigned keep its value.
Status CheckFileLength(std::int64_t fileLength) {
    if (fileLength == 0) return {kReadFailed, "the file is empty"};
    if (fileLength < 0 || fileLength > kMaxFilePosition) {
        return {kReadFailed, "the file is 2 GiB or larger"};
    }
    return kNoError;
}

// Tries the keys in order; a signature that no key opens fails as it did with the first.
Status OpenWithFirstKey(const Signature& signature, std::span<const PublicKey> keys,
                        const PreparedKeys* prepared, DigestRecord& expected,
                        std::optional<std::size_t>& opener) {
    // Prepared keys are picked by their index in `keys`, so a set that does not hold exactly these
    // keys is dropped and each key is used directly.
    if (prepared != nullptr && !prepared->Holds(keys)) prepared = nullptr;
    Status first = kNoError;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        OpenedBlock opened{};
        Status status = prepared != nullptr ? prepared->Open(signature, i, opened)
                                            : OpenSignature(signature, keys[i], opened);
        // A payload that cannot be read counts against this key just like a block that does not
        // open, and the next key gets its turn.
        if (status == kNoError) status = ReadPayload(opened, expected);
        if (status == kNoError) {
            opener = i;
            return kNoError;
        }
        // Lack of memory says nothing about the key, so it ends the search at once, even at a
        // later key, instead of being hidden behind the first key's status.
        if (status.Code() == kOutOfResources) return status;
        if (i == 0) first = status;
    }
    return first;
}

// Records the first failure only; later steps of a described file may fail too.
bool Fail(VerificationReport& report, Status status) {
    // The result tells whether this `status` failed, not whether the report holds a failure: a
    // second failure still returns true, though code and cause stay as they were. Callers rely on
    // that to stop.
    if (status == kNoError) return false;
    if (report.code == kNoError) {
        report.code = status.Code();
        report.cause = status.Cause();
    }
    return true;
}

// A template, so that a wide string and a path each reach FileSource::Open as they came. Building
// a path in VerifyFile would allocate outside this try block, and a throw there would end the
// process through noexcept.
template <typename Path>
VerificationReport OpenAndExamine(const Path& path, std::span<const PublicKey> keys,
                                  const VerifyOptions& options) noexcept {
    VerificationReport report;
    try {
        FileSource file;
        if (Fail(report, file.Open(path))) return report;
        return Examine(file, file.Length(), keys, options);
    } catch (...) {
        // Only allocation can throw on the way; the file is closed by then.
        report = VerificationReport{};
        Fail(report, {kOutOfResources, "out of memory"});
        return report;
    }
}

}  // namespace

// Exceptions from the steps leave this function; Pass turns them into a report.
VerificationReport RunFilePass(ByteSource& file, std::int64_t fileLength,
                               const PassSettings& settings) {
    VerificationReport report;
    report.fileLength = fileLength;
    if (Fail(report, CheckFileLength(fileLength))) return report;

    if (Fail(report, ProbeExecutableRanges(file, report.ranges))) return report;
    // Read here, while the list holds only what the header probe found; AddBlockRange works on the
    // same list further down.
    report.executable = !report.ranges.empty();

    // The block is parsed in place inside the report, so a failed search has to reset it, or a
    // half-filled block would look like a parsed one.
    SignatureBlock& block = report.block.emplace();
    if (Fail(report, FindSignatureBlock(file, fileLength, block, report.blockTotal))) {
        report.block.reset();
        return report;
    }

    if (!settings.keys.empty()) {
        const SignatureEntry* entry = nullptr;
        Signature signature{};
        DigestRecord expected;
        // A reference into the report: whichever call in the chain runs last leaves its outcome in
        // signatureStatus. The && also keeps `entry` from being used before an entry was selected.
        Status& status = report.signatureStatus;
        if ((status = SelectSignatureEntry(block, entry)) == kNoError &&
            (status = ReadSignature(file, fileLength, block, report.blockTotal, *entry,
                                    signature)) == kNoError) {
            status = OpenWithFirstKey(signature, settings.keys, settings.preparedKeys, expected,
                                      report.keyIndex);
        }
        // The record enters the report only after a key has opened the signature and its payload
        // was read. With describeAll a failure falls through to the ranges, and `expected` stays
        // empty.
        if (!Fail(report, status)) {
            report.expected = expected;
        } else if (!settings.describeAll) {
            return report;
        }
    }

    // The block's shape is checked once its signature has opened, so that every earlier step
    // reports what it always did; what is refused here is a validly signed file whose block
    // fields were grown to make room.
    Status& ranges = report.rangesStatus;
    // The block's own range goes in first, so that CheckExcludedRanges judges the complete list.
    if ((ranges = AddBlockRange(report.ranges, fileLength, block, report.blockTotal)) == kNoError &&
        (ranges = CheckBlockShape(block)) == kNoError) {
        ranges = CheckExcludedRanges(report.ranges, fileLength);
    }
    // Digests of ranges that overlap or run past the file would mean nothing.
    if (Fail(report, ranges)) return report;
    report.rangesAccepted = true;
    report.signedLength = SignedLength(report.ranges, fileLength);
    // ExamineUpToContent ends here, with the ranges accepted and the content still unread.
    if (!settings.digestContent) return report;

    DigestRecord computed;
    const Status digested =
        ComputeContentDigests(file, report.ranges, fileLength, computed, settings.content);
    FinishExamination(report, digested, computed);
    return report;
}

// Digests are stored only when computing them succeeded. An earlier failure does not prevent that:
// for a described file whose signature was refused, `status` is kNoError here, so its digests are
// kept, but without `expected` nothing is compared.
void FinishExamination(VerificationReport& report, const Status& status,
                       const DigestRecord& computed) noexcept {
    if (Fail(report, status)) return;
    report.computed = computed;
    if (report.expected) Fail(report, CompareDigests(computed, *report.expected));
}

namespace {

VerificationReport Pass(ByteSource& file, std::int64_t fileLength, std::span<const PublicKey> keys,
                        const VerifyOptions& options, bool digestContent) noexcept {
    PassSettings settings;
    settings.keys = keys;
    settings.preparedKeys = options.preparedKeys;
    settings.content.engine = options.digests;
    settings.describeAll = options.describeAll;
    // A described file shows every digest the block records.
    settings.content.headDigest = options.describeAll;
    settings.digestContent = digestContent;
    // Comes before any step that opens a signature or computes a digest, since those use OpenSSL.
    if (!StartOpenSsl()) {
        VerificationReport report;
        report.fileLength = fileLength;
        Fail(report, {kOutOfResources, "OpenSSL could not be started"});
        return report;
    }
    try {
        return RunFilePass(file, fileLength, settings);
    } catch (...) {
        // What RunFilePass had gathered is lost with the exception, so the report starts afresh
        // with just the length and the failure.
        VerificationReport report;
        report.fileLength = fileLength;
        Fail(report, {kOutOfResources, "out of memory"});
        return report;
    }
}

}  // namespace

VerificationReport Examine(ByteSource& file, std::int64_t fileLength,
                           std::span<const PublicKey> keys, const VerifyOptions& options) noexcept {
    return Pass(file, fileLength, keys, options, true);
}

// A kNoError from here does not yet mean a verified file: the content counts only once
// FinishExamination has compared its digests.
VerificationReport ExamineUpToContent(ByteSource& file, std::int64_t fileLength,
                                      std::span<const PublicKey> keys,
                                      const VerifyOptions& options) noexcept {
    return Pass(file, fileLength, keys, options, false);
}

VerificationReport ExamineFile(const std::filesystem::path& path, std::span<const PublicKey> keys,
                               const VerifyOptions& options) noexcept {
    return OpenAndExamine(path, keys, options);
}

ErrorCode VerifySource(ByteSource& file, std::int64_t fileLength,
                       std::span<const PublicKey> keys) noexcept {
    return Examine(file, fileLength, keys).code;
}

ErrorCode VerifyFile(const wchar_t* path, std::span<const PublicKey> keys) noexcept {
    if (path == nullptr) return kMissingInput;
    return OpenAndExamine(path, keys, {}).code;
}

ErrorCode VerifyFile(const std::filesystem::path& path, std::span<const PublicKey> keys) noexcept {
    return OpenAndExamine(path, keys, {}).code;
}

}  // namespace QLSign
