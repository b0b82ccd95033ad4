#include "Verifier.h"

#include "ContentDigest.h"
#include "ExcludedRanges.h"
#include "ExecutableRanges.h"
#include "FileSource.h"
#include "FindSignatureBlock.h"
#include "SignatureData.h"
#include "SignatureOpening.h"

namespace QLSign {
namespace {

bool SameDigests(const DigestRecord& computed, const DigestRecord& expected) {
    return computed.signedLength == expected.signedLength &&
           computed.contentMd5 == expected.contentMd5 &&
           computed.contentSha256 == expected.contentSha256;
}

ErrorCode Verify(ByteSource& file, std::int64_t fileLength, const PublicKey& key) {
    if (fileLength <= 0 || fileLength > kMaxFilePosition) return kReadFailed;

    ExcludedRanges ranges;
    if (ErrorCode code = ProbeExecutableRanges(file, ranges)) return code;

    SignatureBlock block;
    std::uint64_t blockTotal = 0;
    if (ErrorCode code = FindSignatureBlock(file, fileLength, block, blockTotal)) return code;

    const SignatureEntry* entry = nullptr;
    if (ErrorCode code = SelectSignatureEntry(block, entry)) return code;

    Signature signature{};
    if (ErrorCode code = ReadSignature(file, fileLength, block, blockTotal, *entry, signature))
        return code;

    OpenedBlock opened{};
    DigestRecord expected;
    if (ErrorCode code = OpenSignature(signature, key, opened)) return code;
    if (ErrorCode code = ReadPayload(opened, expected)) return code;

    if (ErrorCode code = AddBlockRange(ranges, fileLength, block, blockTotal)) return code;
    if (ErrorCode code = CheckExcludedRanges(ranges, fileLength)) return code;

    DigestRecord computed;
    if (ErrorCode code = ComputeContentDigests(file, ranges, fileLength, computed)) return code;
    return SameDigests(computed, expected) ? kNoError : kContentMismatch;
}

template <typename Path>
ErrorCode OpenAndVerify(const Path& path, const PublicKey& key) noexcept {
    try {
        FileSource file;
        if (ErrorCode code = file.Open(path)) return code;
        return Verify(file, file.Length(), key);
    } catch (...) {
        // Only allocation can throw on the way; the file is closed by then.
        return kOutOfResources;
    }
}

}  // namespace

ErrorCode VerifySource(ByteSource& file, std::int64_t fileLength, const PublicKey& key) noexcept {
    try {
        return Verify(file, fileLength, key);
    } catch (...) {
        return kOutOfResources;
    }
}

ErrorCode VerifyFile(const wchar_t* path, const PublicKey& key) noexcept {
    if (path == nullptr) return kMissingInput;
    return OpenAndVerify(path, key);
}

ErrorCode VerifyFile(const std::filesystem::path& path, const PublicKey& key) noexcept {
    return OpenAndVerify(path, key);
}

}  // namespace QLSign
