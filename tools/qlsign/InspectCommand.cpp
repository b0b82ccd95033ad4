// qlsign inspect: shows what a reader sees in a file's signature block and whether it verifies.
#include <array>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "CheckFile.h"
#include "Command.h"
#include "Inspection.h"
#include "JsonText.h"
#include "LoadKeys.h"
#include "PathText.h"

namespace {

using namespace QLSign;
using CommandOptions::Option;
using Quellon::Text::JsonQuote;

// The fields are the long name, the letter (0 for none), the argument's name (empty for a flag)
// and the help text. Run looks options up by the long name, so a rename must be made there as
// well.
constexpr Option kOptions[] = {
    {"public-key", 'p', "PUBLIC.pem",
     "open the signature and verify with the RSA public key in PUBLIC.pem instead of the "
     "built-in key; given more than once, the first of the keys that opens the signature"},
    {"json", 0, "", "print one JSON object instead of the text report"},
    {"help", 'h', "", "show this help and exit"},
};

// "%02x" keeps the leading zero: the bytes 0x05 and 0xff give "05ff". Without it, different
// digests could print as the same text.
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

// Printable ASCII as it is, anything else as "?": marker fields are read from the file.
std::string Printable(std::string_view chars) {
    std::string text;
    for (char c : chars) text += (c >= 0x20 && c < 0x7F) ? c : '?';
    return text;
}

// Passes the length N explicitly, as the array need not end with a NUL. A NUL inside it is shown
// as "?" and does not cut the text short.
template <std::size_t N>
std::string Printable(const std::array<char, N>& chars) {
    return Printable(std::string_view(chars.data(), N));
}

std::string Letter(char c) {
    if (c >= 0x20 && c < 0x7F) return std::string("'") + c + "'";
    return "0x" + std::to_string(static_cast<unsigned char>(c));
}

// The wording for the text report. PrintJson has its own table of kinds, so a new Kind needs an
// entry in both.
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

// Meant for a status that is a failure: the words come first, then the number in the form that
// Describe also uses.
std::string Failure(const Status& status) {
    return ReasonFor(status) + " (QLSign error code " + std::to_string(status.Code()) + ")";
}

// Prints both the digests that the signature vouches for and those computed from the file. The
// equal layout lets a reader spot the line that differs.
void PrintDigests(const DigestRecord& d, std::ostream& out) {
    out << "  signedLength   " << d.signedLength << '\n'
        << "  headMd5        " << Hex(d.headMd5) << '\n'
        << "  contentMd5     " << Hex(d.contentMd5) << '\n'
        << "  contentSha256  " << Hex(d.contentSha256) << '\n';
}

// The keys as the report names them: each PUBLIC.pem as given, or the built-in key(s).
struct KeyNames {
    // names[i] must belong to key i of the key ring, because PrintText looks names up with the
    // inspection's keyIndex.
    std::vector<std::string> names;
    // Puts a comma before each name once there is some text: "a.pem" and "b.pem" give "a.pem,
    // b.pem".
    std::string All() const {
        std::string all;
        for (const std::string& name : names) all += (all.empty() ? "" : ", ") + name;
        return all;
    }
};

// Key files given by the user are named as they were typed, and `keys` then plays no part.
// Otherwise one key gives "the built-in key", and two give "built-in key 1" and "built-in key 2".
// The numbers start at 1 while keyIndex starts at 0, so index 1 is "built-in key 2".
KeyNames NamesOf(const std::vector<std::string>& keyFiles, std::size_t keys) {
    if (!keyFiles.empty()) return {keyFiles};
    if (keys == 1) return {{"the built-in key"}};
    KeyNames builtIn;
    for (std::size_t i = 1; i <= keys; ++i)
        builtIn.names.push_back("built-in key " + std::to_string(i));
    return builtIn;
}

// Reads nothing from the file; it only lays out what InspectFile found. Without a block,
// everything from the entries to the computed digests is left out, but the verdict on the last
// line is still printed.
void PrintText(const std::string& path, const Inspection& seen, const KeyNames& keys,
               std::ostream& out) {
    out << "file            " << path << " (" << seen.length << " bytes)\n";
    if (seen.headerCode != kNoError) {
        out << "executable header: unreadable: " << Failure(seen.headerCode) << '\n';
    } else {
        out << "executable header: " << (seen.executable ? "PE/COFF" : "none (not an MZ file)")
            << '\n';
    }
    if (!seen.block) {
        out << "signature block: none: " << Failure(seen.blockCode) << '\n';
    } else {
        const SignatureBlock& block = *seen.block;
        // The block is measured from the end of the file: with a length of 5000 and a blockTotal
        // of 700 it starts at offset 4300. The cast keeps the subtraction signed, like the length.
        out << "signature block at offset "
            << (seen.length - static_cast<std::int64_t>(seen.blockTotal)) << ", " << seen.blockTotal
            << " bytes before the end of the file\n"
            << "  startMarker    " << Printable(block.startMarker) << '\n'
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
            << "  endMarker      " << Printable(block.endMarker) << '\n';
        out << "entries\n";
        for (std::size_t i = 0; i < block.entries.size(); ++i) {
            // The entries are numbered from 0, by their place in the block's table.
            const SignatureEntry& e = block.entries[i];
            out << "  #" << i << "  kind " << unsigned{e.kind} << "  tag " << unsigned{e.tag1}
                << "  dataOffset " << e.dataOffset << "  tag " << unsigned{e.tag2}
                << "  dataLength " << e.dataLength << " bytes  letter " << Letter(e.entryLetter)
                << '\n';
        }
        out << "excluded ranges\n";
        // Printed before the verdict on them, so ranges that were refused are listed too.
        for (const ExcludedRange& r : seen.ranges) {
            out << "  [" << r.start << ", " << r.end << "]  " << r.Length() << " bytes  "
                << KindName(r.kind) << '\n';
        }
        // The signed length is there only for accepted ranges; otherwise the reason for refusing
        // them takes its place.
        if (seen.signedLength) {
            out << "signed length   " << *seen.signedLength << '\n';
        } else if (seen.rangesCode != kNoError) {
            out << "  (not acceptable: " << Failure(seen.rangesCode) << ")\n";
        }
        // keyIndex is read here without a test, so whoever sets `expected` must set keyIndex as
        // well. The index picks the one key that opened the signature.
        if (seen.expected) {
            out << "payload (opened with " << keys.names[*seen.keyIndex] << ", SHA-256 "
                << seen.result.key << ")\n";
            PrintDigests(*seen.expected, out);
        } else {
            // No single key can be named here, so all that were tried are listed.
            out << "signature: " << seen.signatureProblem << " (" << keys.All() << ")\n";
        }
        // Independent of `expected`: the computed digests are shown even when the signature did
        // not open.
        if (seen.computed) {
            out << "computed from the file\n";
            PrintDigests(*seen.computed, out);
        }
    }
    out << "verification with " << keys.All() << ": " << Describe(seen.result) << '\n';
}

// A missing record becomes null, so the key stays in the object for scripts to test. The hex text
// needs no escaping and is put between plain quotes.
std::string JsonDigests(const std::optional<DigestRecord>& d) {
    if (!d) return "null";
    return "{\"signedLength\":" + std::to_string(d->signedLength) + ",\"headMd5\":\"" +
           Hex(d->headMd5) + "\",\"contentMd5\":\"" + Hex(d->contentMd5) +
           "\",\"contentSha256\":\"" + Hex(d->contentSha256) + "\"}";
}

// Gives null when there is no block. Text taken from the file passes through Printable and then
// JsonQuote, so odd bytes cannot break the JSON.
std::string JsonBlock(const Inspection& seen) {
    if (!seen.block) return "null";
    const SignatureBlock& b = *seen.block;
    std::ostringstream out;
    out << "{\"offset\":" << (seen.length - static_cast<std::int64_t>(seen.blockTotal))
        << ",\"size\":" << seen.blockTotal
        << ",\"startMarker\":" << JsonQuote(Printable(b.startMarker))
        << ",\"tag1\":" << unsigned{b.tag1} << ",\"preGap\":" << b.preGap
        << ",\"tag2\":" << unsigned{b.tag2} << ",\"rangeLength\":" << b.rangeLength
        << ",\"entryCount\":" << unsigned{b.entryCount} << ",\"entries\":[";
    // The comma goes before each entry but the first, so an empty table gives "[]".
    for (std::size_t i = 0; i < b.entries.size(); ++i) {
        const SignatureEntry& e = b.entries[i];
        // The letter is viewed as a text of length 1, since a lone char has no NUL after it. One
        // that cannot be printed becomes "?", which looks the same here as a real question mark.
        out << (i ? "," : "") << "{\"kind\":" << unsigned{e.kind}
            << ",\"tag1\":" << unsigned{e.tag1} << ",\"dataOffset\":" << e.dataOffset
            << ",\"tag2\":" << unsigned{e.tag2} << ",\"dataLength\":" << e.dataLength
            << ",\"entryLetter\":" << JsonQuote(Printable(std::string_view(&e.entryLetter, 1)))
            << "}";
    }
    out << "],\"endOffset\":" << b.endOffset << ",\"tag3\":" << unsigned{b.tag3}
        << ",\"postGap\":" << b.postGap << ",\"tag4\":" << unsigned{b.tag4}
        << ",\"formLetter\":" << JsonQuote(Printable(std::string_view(&b.formLetter, 1)))
        << ",\"endMarker\":" << JsonQuote(Printable(b.endMarker)) << "}";
    return out.str();
}

// Writes one object on one line. Its top-level keys are the same whatever was found: absent parts
// are null and a list without ranges is empty, so a script need not test whether a key exists.
void PrintJson(const std::string& path, const Inspection& seen, std::ostream& out) {
    // Indexed by the number of the Kind, so the order must be that of the enumerators, and a Kind
    // added there needs a name here. Nothing checks the index.
    static constexpr const char* kKindKeys[] = {"checksum", "certificateEntry", "certificateTable",
                                                "block"};
    out << "{\"path\":" << JsonQuote(path) << ",\"length\":" << seen.length
        << ",\"executable\":" << (seen.executable ? "true" : "false")
        << ",\"block\":" << JsonBlock(seen) << ",\"excludedRanges\":[";
    for (std::size_t i = 0; i < seen.ranges.size(); ++i) {
        const ExcludedRange& r = seen.ranges[i];
        out << (i ? "," : "") << "{\"start\":" << r.start << ",\"end\":" << r.end
            << ",\"length\":" << r.Length() << ",\"kind\":\"" << kKindKeys[static_cast<int>(r.kind)]
            << "\"}";
    }
    out << "],\"signedLength\":"
        << (seen.signedLength ? std::to_string(*seen.signedLength) : std::string("null"))
        << ",\"payload\":" << JsonDigests(seen.expected)
        << ",\"computed\":" << JsonDigests(seen.computed)
        << ",\"verified\":" << (seen.result.Verified() ? "true" : "false")
        << ",\"code\":" << seen.result.code << ",\"reason\":" << JsonQuote(seen.result.reason)
        << ",\"key\":" << JsonQuote(seen.result.key) << "}\n";
}

// Returns 0 or 1 for what was learned about the file. Usage errors leave as exceptions and never
// reach a return here.
int Run(const CommandOptions::Parsed& arguments) {
    const auto& files = arguments.Operands();
    if (files.size() != 1) throw CommandOptions::UsageError("inspect takes one FILE");
    const std::vector<std::string> keyFiles = arguments.Values("public-key");
    // The keys are loaded before the file is touched, so a key that cannot be used is reported
    // whatever state FILE is in.
    const KeyRing keys = KeysToCheckAgainst(keyFiles);
    const std::string& file = files.front();

    const Inspection seen = InspectFile(PathFromText(file), keys);
    // With no contents to describe, the reason goes to stderr and stdout stays empty, even under
    // --json.
    if (seen.result.Unreadable()) {
        ReportError(file, seen.result.reason);
        return 1;
    }
    if (arguments.Has("json")) {
        PrintJson(file, seen, std::cout);
    } else {
        PrintText(file, seen, NamesOf(keyFiles, keys.keys.size()), std::cout);
    }
    // The report has been printed by now in either case; the status lets a script learn the
    // verdict without reading it.
    return seen.result.Verified() ? 0 : 1;
}

}  // namespace

// Run and kOptions are local to this file and are reached through this object. The help text
// states the exit statuses that Run returns, so change the two together.
const Command kInspectCommand{
    "inspect",
    "[-p PUBLIC.pem]... [--json] FILE",
    "show a file's signature block and whether it verifies",
    "Shows what the verifier reads in FILE: the executable header, the signature block's "
    "fields and entry table, the excluded ranges, the signed length, the digests that the "
    "signature vouches for (once opened with the key) beside those computed from the file, "
    "and the verification result with its reason.",
    kOptions,
    "0 FILE verifies, 1 it does not (the report says why) or cannot be read, 2 usage error or "
    "unusable key.",
    Run,
};
