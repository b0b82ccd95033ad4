/*
 * Writes a text report on one file's signature block, from the raw fields to the final verdict.
 * InspectFile opens the file, probes the executable header, finds the block and then tries the
 * signature with the built-in key. The `ranges` list is started by the header probe, completed
 * with the block's range and checked before a signed length or digest is computed from it. A file
 * that cannot be opened or has no usable block ends the report early; later failures are printed
 * and the report goes on.
 */
#include "Inspect.h"

#include <array>
#include <cstdio>
#include <iomanip>
#include <string>

#include "BlockFormat.h"
#include "ContentDigest.h"
#include "ExcludedRanges.h"
#include "ExecutableRanges.h"
#include "FileSource.h"
#include "FindSignatureBlock.h"
#include "PublicKey.h"
#include "SignatureData.h"
#include "SignatureOpening.h"
#include "Verifier.h"

namespace {

using namespace QLSign;

// Two lower-case digits for each byte, so 0x0a gives "0a" and the text is always 2 * N characters
// long. `pair` has room for the two digits and the NUL that snprintf writes.
template <std::size_t N>
std::string Hex(const std::array<std::uint8_t, N>& bytes) {
    std::string text;
    char pair[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// The characters come from the file and could upset a terminal, so whatever is not printable ASCII
// becomes "?". Where char is signed, bytes from 0x80 up are negative and fail the first test.
template <std::size_t N>
std::string Text(const std::array<char, N>& chars) {
    std::string text;
    for (char c : chars) text += (c >= 0x20 && c < 0x7F) ? c : '?';
    return text;
}

std::string Letter(char c) {
    if (c >= 0x20 && c < 0x7F) return std::string("'") + c + "'";
    return "0x" + std::to_string(static_cast<unsigned char>(c));
}

// There is no default label, so a compiler that checks switches can point out a Kind added later.
// The "?" is reached only by a value that is none of these.
const char* KindName(ExcludedRange::Kind kind) {
    switch (kind) {
        case ExcludedRange::Kind::Checksum:
            return "header checksum";
        case ExcludedRange::Kind::CertificateEntry:
            return "certificate-table directory entry";
        case ExcludedRange::Kind::CertificateTable:
            return "certificate table";
        case ExcludedRange::Kind::Block:
            return "signature block with its gaps";
    }
    return "?";
}

// Also called for ranges that turn out not to be acceptable, so the reader can see which one is at
// fault.
void PrintRanges(const ExcludedRanges& ranges, std::ostream& out) {
    for (const ExcludedRange& r : ranges) {
        out << "  [" << r.start << ", " << r.end << "]  " << r.Length() << " bytes  "
            << KindName(r.kind) << '\n';
    }
}

// Used for the signed record and for the computed one, so that the two print alike and can be
// compared line by line.
void PrintPayload(const DigestRecord& d, std::ostream& out) {
    out << "  signedLength   " << d.signedLength << '\n'
        << "  headMd5        " << Hex(d.headMd5) << '\n'
        << "  contentMd5     " << Hex(d.contentMd5) << '\n'
        << "  contentSha256  " << Hex(d.contentSha256) << '\n';
}

}  // namespace

bool InspectFile(const std::filesystem::path& path, std::ostream& out) {
    FileSource file;
    // A code that is not zero means failure, here and in the other conditions of this form.
    if (ErrorCode code = file.Open(path)) {
        out << path.string() << ": cannot open (QLSign error code " << code << ")\n";
        return false;
    }
    // Read once and passed to every step below, so that all offsets and checks refer to the same
    // length.
    const std::int64_t length = file.Length();
    out << "file            " << path.string() << " (" << length << " bytes)\n";

    ExcludedRanges ranges;
    // An unreadable header does not end the report; the block is looked for all the same. Success
    // with no ranges is how a file without an MZ header shows.
    if (ErrorCode code = ProbeExecutableRanges(file, ranges)) {
        out << "executable header: unreadable (QLSign error code " << code << ")\n";
    } else {
        out << "executable header: " << (ranges.empty() ? "none (not an MZ file)" : "PE/COFF")
            << '\n';
    }

    SignatureBlock block;
    std::uint64_t blockTotal = 0;
    if (ErrorCode code = FindSignatureBlock(file, length, block, blockTotal)) {
        out << "signature block: not found or malformed (QLSign error code " << code << ")\n";
        return false;
    }
    // blockTotal counts back from the end of the file, so the offset is a subtraction, done in
    // signed arithmetic. The unsigned{} around the tags makes them print as numbers, where a
    // one-byte type would print as a character.
    out << "signature block at offset " << (length - static_cast<std::int64_t>(blockTotal)) << ", "
        << blockTotal << " bytes before the end of the file\n"
        << "  startMarker    " << Text(block.startMarker) << '\n'
        << "  tag1           " << unsigned{block.tag1} << '\n'
        << "  preGap         " << block.preGap << '\n'
        << "  tag2           " << unsigned{block.tag2} << '\n'
        << "  rangeLength    " << block.rangeLength << '\n'
        << "  entryCount     " << unsigned{block.entryCount} << '\n'
        << "  endOffset      " << block.endOffset << '\n'
        << "  tag3           " << unsigned{block.tag3} << '\n'
        << "  postGap        " << block.postGap << '\n'
        << "  tag4           " << unsigned{block.tag4} << '\n'
        << "  formLetter     " << Letter(block.formLetter) << '\n'
        << "  endMarker      " << Text(block.endMarker) << '\n';
    out << "entries\n";
    for (std::size_t i = 0; i < block.entries.size(); ++i) {
        const SignatureEntry& e = block.entries[i];
        out << "  #" << i << "  kind " << unsigned{e.kind} << "  tag " << unsigned{e.tag1}
            << "  dataOffset " << e.dataOffset << "  tag " << unsigned{e.tag2} << "  dataLength "
            << e.dataLength << " bytes  letter " << Letter(e.entryLetter) << '\n';
    }

    // The signed length and the digests exist only for ranges the verifier accepts: ranges
    // that overlap or run past the end would exclude more bytes than the file has.
    ErrorCode rangesCode = AddBlockRange(ranges, length, block, blockTotal);
    out << "excluded ranges\n";
    PrintRanges(ranges, out);
    // Runs only if the block's range could be added, so the first failure is the one reported.
    if (rangesCode == kNoError) rangesCode = CheckExcludedRanges(ranges, length);
    if (rangesCode == kNoError) {
        out << "signed length   " << SignedLength(ranges, length) << '\n';
    } else {
        out << "  (not acceptable: QLSign error code " << rangesCode << ")\n";
    }

    const SignatureEntry* entry = nullptr;
    Signature signature{};
    OpenedBlock opened{};
    DigestRecord expected;
    // Each step needs what the one before it filled in: the entry, then the signature, then the
    // opened block. The chain stops at the first failure, and `expected` is printed only when all
    // have succeeded.
    if (ErrorCode code = SelectSignatureEntry(block, entry)) {
        out << "signature entry: none usable (QLSign error code " << code << ")\n";
    } else if (ErrorCode code = ReadSignature(file, length, block, blockTotal, *entry, signature)) {
        out << "signature: unreadable (QLSign error code " << code << ")\n";
    } else if (OpenSignature(signature, BuiltInPublicKey(), opened) != kNoError ||
               ReadPayload(opened, expected) != kNoError) {
        out << "signature: does not open with the built-in key\n";
    } else {
        out << "payload (opened with the built-in key)\n";
        PrintPayload(expected, out);
    }
    // Does not depend on the signature having opened, so the digests can be seen for a foreign key
    // too. If they cannot be computed the section is left out.
    if (rangesCode == kNoError) {
        DigestRecord computed;
        if (ComputeContentDigests(file, ranges, length, computed) == kNoError) {
            out << "computed from the file\n";
            PrintPayload(computed, out);
        }
    }
    // A separate run of the verifier on the path, not a conclusion drawn from the steps above, so
    // the verdict is the verifier's own.
    const ErrorCode code = VerifyFile(path, BuiltInPublicKey());
    out << "verification with the built-in key: "
        << (code == kNoError ? std::string("verified")
                             : "not verified (QLSign error code " + std::to_string(code) + ")")
        << '\n';
    // True says that a block was found and shown, not that the file verified.
    return true;
}
