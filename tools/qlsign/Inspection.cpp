#include "Inspection.h"

#include "CheckFile.h"
#include "ContentDigest.h"
#include "ExcludedRanges.h"
#include "ExecutableRanges.h"
#include "FileSource.h"
#include "FindSignatureBlock.h"
#include "SignatureData.h"
#include "SignatureOpening.h"

using namespace QLSign;

Inspection InspectFile(const std::filesystem::path& path, const PublicKey& key) {
    Inspection seen;
    seen.result = CheckFile(path.string(), key);
    FileSource file;
    if (file.Open(path) != kNoError) return seen;
    seen.length = file.Length();

    seen.headerCode = ProbeExecutableRanges(file, seen.ranges);
    seen.executable = seen.headerCode == kNoError && !seen.ranges.empty();

    SignatureBlock block;
    seen.blockCode = FindSignatureBlock(file, seen.length, block, seen.blockTotal);
    if (seen.blockCode != kNoError) return seen;
    seen.block = block;

    if (seen.headerCode == kNoError) {
        seen.rangesCode = AddBlockRange(seen.ranges, seen.length, block, seen.blockTotal);
        if (seen.rangesCode == kNoError)
            seen.rangesCode = CheckExcludedRanges(seen.ranges, seen.length);
        if (seen.rangesCode == kNoError) {
            seen.signedLength = SignedLength(seen.ranges, seen.length);
            DigestRecord computed;
            if (ComputeContentDigests(file, seen.ranges, seen.length, computed) == kNoError) {
                seen.computed = computed;
            }
        }
    }

    const SignatureEntry* entry = nullptr;
    Signature signature{};
    OpenedBlock opened{};
    DigestRecord expected;
    if (SelectSignatureEntry(block, entry) != kNoError) {
        seen.signatureProblem = "no usable signature entry";
    } else if (ReadSignature(file, seen.length, block, seen.blockTotal, *entry, signature) !=
               kNoError) {
        seen.signatureProblem = "the signature cannot be read";
    } else if (OpenSignature(signature, key, opened) != kNoError ||
               ReadPayload(opened, expected) != kNoError) {
        seen.signatureProblem = "the signature does not open with this key";
    } else {
        seen.expected = expected;
    }
    return seen;
}
