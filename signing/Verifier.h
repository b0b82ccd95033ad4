#pragma once

// The one pass over a signed file that verification, the signing tool's inspect command and
// the signer share. It reads the file top to bottom (executable header, block, signature,
// content), stops at the first failing step unless told to describe the whole file, and
// returns what it found: the code, the specific cause in words, the block's fields, the
// excluded ranges and both digest records.
//
//   VerifySource(source, length, keys)       the code alone (any ByteSource: a file, a
//                                            descriptor, an image in memory)
//   VerifyFile(path, keys)                   the same for a file opened by path;
//                                            QLSignVerifyFile is this with the built-in key
//   Examine(source, length, keys, options)   the whole report
//   ExamineFile(path, keys, options)         the same for a file opened by path
//   ReasonText(code), report.cause           the code's fixed text and the specific cause
//
// The default options run both digests on the calling thread, as the product needs; the
// signing tool passes a TwoThreadDigests (TwoThreadDigests.h), which runs them side by side
// where the CPU cannot run both in one stream, one engine per worker, reused from file to file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "ByteSource.h"
#include "ContentDigest.h"
#include "DigestRecord.h"
#include "ErrorCodes.h"
#include "ExcludedRange.h"
#include "PublicKey.h"
#include "SignatureBlock.h"

namespace QLSign {

class PreparedKeys;

struct VerifyOptions {
    DigestEngine* digests = nullptr;  // null: an InterleavedDigests for the pass
    // The call's keys made ready for opening (SignatureOpening.h), for a caller that checks
    // many files; used only while it holds exactly the call's keys.
    const PreparedKeys* preparedKeys = nullptr;
    // To describe a file: after a signature that cannot be read or opened, or ranges that are
    // refused, still work out what can be (the ranges, the digests of the content). The code
    // and the cause stay those of the first failing step.
    bool describeAll = false;
};

struct VerificationReport {
    ErrorCode code = kNoError;
    const char* cause = "";  // the specific cause of `code`, "" when verified
    std::int64_t fileLength = 0;
    bool executable = false;  // starts with "MZ": its header's ranges are excluded

    std::optional<SignatureBlock> block;  // once parsed
    std::uint64_t blockTotal = 0;         // the block starts blockTotal bytes before the end
    ExcludedRanges ranges;                // as far as they were worked out
    bool rangesAccepted = false;
    std::uint64_t signedLength = 0;  // when rangesAccepted

    std::optional<DigestRecord> expected;  // from the opened signature
    std::optional<std::size_t> keyIndex;   // which of the keys opened it
    std::optional<DigestRecord> computed;  // from the file's signed content

    // Why the signature or the ranges were refused, also when a described file failed at an
    // earlier step first.
    Status signatureStatus;
    Status rangesStatus;

    bool Verified() const { return code == kNoError; }
    std::int64_t BlockStart() const { return fileLength - static_cast<std::int64_t>(blockTotal); }
};

// Every call takes the keys to try, in order (one RSA public operation each): the file
// verifies when one of them opens its signature. The overloads for one key are for callers
// that have only one.
VerificationReport Examine(ByteSource& file, std::int64_t fileLength,
                           std::span<const PublicKey> keys,
                           const VerifyOptions& options = {}) noexcept;
VerificationReport ExamineFile(const std::filesystem::path& path, std::span<const PublicKey> keys,
                               const VerifyOptions& options = {}) noexcept;

// Examine in two halves, for a caller that digests the contents of many files together
// (ManyFileDigests.h): the pass up to the content, and, when that accepted the excluded ranges
// (report.rangesAccepted), the rest once the content's digests are known, `status` being what
// ComputeContentDigests would have returned. Together they give exactly what Examine gives,
// with no head digest.
VerificationReport ExamineUpToContent(ByteSource& file, std::int64_t fileLength,
                                      std::span<const PublicKey> keys,
                                      const VerifyOptions& options = {}) noexcept;
void FinishExamination(VerificationReport& report, const Status& status,
                       const DigestRecord& computed) noexcept;

// Verifies an opened file (or an image of one): kNoError when its signature block vouches for
// exactly its present contents, else the reason. Never throws.
ErrorCode VerifySource(ByteSource& file, std::int64_t fileLength,
                       std::span<const PublicKey> keys) noexcept;

// Opens the file at `path` and verifies it; the file is closed before returning.
ErrorCode VerifyFile(const wchar_t* path, std::span<const PublicKey> keys) noexcept;
ErrorCode VerifyFile(const std::filesystem::path& path, std::span<const PublicKey> keys) noexcept;

inline VerificationReport Examine(ByteSource& file, std::int64_t fileLength, const PublicKey& key,
                                  const VerifyOptions& options = {}) noexcept {
    return Examine(file, fileLength, std::span(&key, 1), options);
}
inline VerificationReport ExamineFile(const std::filesystem::path& path, const PublicKey& key,
                                      const VerifyOptions& options = {}) noexcept {
    return ExamineFile(path, std::span(&key, 1), options);
}
inline ErrorCode VerifySource(ByteSource& file, std::int64_t fileLength,
                              const PublicKey& key) noexcept {
    return VerifySource(file, fileLength, std::span(&key, 1));
}
inline ErrorCode VerifyFile(const std::filesystem::path& path, const PublicKey& key) noexcept {
    return VerifyFile(path, std::span(&key, 1));
}

}  // namespace QLSign
