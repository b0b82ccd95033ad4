/*
 * Turns the verifier's results into the 1 or 0 of the public functions, with the error code
 * written aside. Two of the functions hand the whole job to the verifier. The copying one strings
 * the steps together itself: a structure pass over the source, one digesting read that also fills
 * the copy, then a second structure pass over the sealed copy, whose record the digests must
 * match.
 */
#include "QLSignVerify.h"

#include "FilePass.h"
#include "OpenSslStart.h"
#include "PublicKey.h"
#include "Verifier.h"

namespace {

// On success `*errorCode` keeps whatever it held, so a caller goes by the return value and reads
// the code after a 0.
std::int16_t Report(QLSign::ErrorCode code, std::int32_t* errorCode) {
    if (code == QLSign::kNoError) return 1;
    if (errorCode != nullptr) *errorCode = code;
    return 0;
}

}  // namespace

std::int16_t QLSignVerifyFile(const wchar_t* path, std::int32_t* errorCode) {
    return Report(QLSign::VerifyFile(path, QLSign::BuiltInPublicKeys()), errorCode);
}

std::int16_t QLSignVerifySource(QLSign::ByteSource& contents, std::int64_t length,
                                std::int32_t* errorCode) {
    return Report(QLSign::VerifySource(contents, length, QLSign::BuiltInPublicKeys()), errorCode);
}

std::int16_t QLSignVerifyWhileCopying(QLSign::ByteSource& contents, std::int64_t length,
                                      QLSign::SealingCopy& copy, std::int32_t* errorCode) {
    using namespace QLSign;
    if (!StartOpenSsl()) return Report(kOutOfResources, errorCode);
    try {
        PassSettings check;
        check.keys = BuiltInPublicKeys();
        // Both passes check the block, the ranges and the signature alone; the content is digested
        // once, during the copy.
        check.digestContent = false;
        const VerificationReport before = RunFilePass(contents, length, check);
        if (!before.Verified()) return Report(before.code, errorCode);
        // Known before a byte of the content is read.
        if (before.expected->signedLength != before.signedLength) {
            return Report(kContentMismatch, errorCode);
        }
        DigestRecord computed;
        ContentPass pass;
        pass.copy = &copy;
        // The whole file, block included, since the second pass reads the block from the copy.
        pass.copyEnd = static_cast<std::uint64_t>(length);
        if (const Status status =
                ComputeContentDigests(contents, before.ranges, length, computed, pass);
            status != kNoError) {
            return Report(status.Code(), errorCode);
        }
        ByteSource* sealed = copy.Seal();
        if (sealed == nullptr) return Report(kReadFailed, errorCode);
        // The copy's own block, which is what a later reader of it would go by.
        const VerificationReport after = RunFilePass(*sealed, length, check);
        if (!after.Verified()) return Report(after.code, errorCode);
        // The digests were taken over the ranges of the first pass, so they can be held against
        // the sealed block only if it excludes the same bytes.
        const bool sameRanges = after.ranges == before.ranges;
        const DigestRecord& expected = *after.expected;
        if (!sameRanges || computed.signedLength != expected.signedLength ||
            computed.contentMd5 != expected.contentMd5 ||
            computed.contentSha256 != expected.contentSha256) {
            return Report(kContentMismatch, errorCode);
        }
        return 1;
    } catch (...) {
        // Only allocation can throw on the way.
        return Report(kOutOfResources, errorCode);
    }
}
