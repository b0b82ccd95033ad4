// qlsign manifest: a signed list of a tree's files; and verify --manifest, which checks a tree
// against one.
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "CheckFile.h"
#include "Command.h"
#include "FileList.h"
#include "FileReport.h"
#include "FileSource.h"
#include "JsonText.h"
#include "KeyFingerprint.h"
#include "LoadKeys.h"
#include "Manifest.h"
#include "PathText.h"
#include "Signer.h"
#include "SigningInput.h"
#include "TwoThreadDigests.h"
#include "Verifier.h"

namespace {

namespace fs = std::filesystem;
using CommandOptions::Option;
using CommandOptions::UsageError;

// Holds the newline too, so a match proves that the first line ends there and that the entries
// start at kHeader.size().
constexpr std::string_view kHeader = "QLSign manifest 1\n";
// A manifest is read whole into memory, to check and parse the same bytes; larger is refused.
constexpr std::uint64_t kMaxManifestSize = 256ull << 20;

// Keeps each entry on one line. The backslash has to be doubled as well, or a file name that
// really holds a backslash and an n would read back as a newline. ParseManifest undoes these three
// escapes and refuses others.
std::string Escaped(std::string_view path) {
    std::string out;
    for (const char c : path) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else {
            out += c;
        }
    }
    return out;
}

// Capitals are refused because the digests and fingerprints are later compared as plain strings,
// where "AB" and "ab" differ.
bool IsHex(std::string_view text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Each byte gives two digits, zero-padded, so the 32 bytes of a SHA-256 become the 64 characters
// that IsHex asks for.
std::string Hex(const unsigned char* bytes, unsigned int length) {
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        hex += pair;
    }
    return hex;
}

// A file's own signature and the SHA-256 of the whole of it. A file of up to 64 MiB is read
// once, into memory, and both come from the same bytes; a larger one is read twice, both times
// through the one descriptor it was opened as.
struct Observed {
    FileResult own;
    // Counted from the bytes that were hashed, so it belongs to the same reading as `sha256`.
    std::uint64_t size = 0;
    std::string sha256;
};

// A file of exactly this length is still read into memory; one byte more takes the way with two
// readings.
constexpr std::uint64_t kReadOnceLimit = 64ull << 20;

using Sha256Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// The context owns itself from the first line on, so it is freed when the start fails and when a
// later step of Observe throws.
Sha256Context StartSha256() {
    Sha256Context context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
    return context;
}

std::string FinishSha256(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1)
        throw std::runtime_error("SHA-256 failed");
    return Hex(digest, length);
}

// The file's length now, asked of the descriptor it was opened as.
std::int64_t LengthNow(const QLSign::FileSource& source) {
    QLSign::FileSource again;
    // No file has the length -1, so a failed attach looks to Observe like a changed length and the
    // file is refused.
    if (again.Attach(source.Handle()) != QLSign::kNoError) return -1;
    return again.Length();
}

// The verifier's finding on an open file. Its reason is the verifier's own: the name may lead
// elsewhere by now, so the system is not asked about it.
FileResult OwnSignature(const QLSign::VerificationReport& report, const KeyRing& keys) {
    FileResult own{report.code, ReasonFor({report.code, report.cause}), {}};
    // The ring keeps fingerprints at the index of their keys, so the report's index can be used as
    // it is. This does not ask whether the file verified, which is why the manifest's KEY is taken
    // only after Verified().
    if (report.expected && report.keyIndex) own.key = keys.fingerprints[*report.keyIndex];
    return own;
}

// Reads `source`, the open `file`. Throws std::runtime_error naming the file when it cannot be
// read.
Observed Observe(const std::string& file, QLSign::FileSource& source, const KeyRing& keys,
                 QLSign::DigestEngine& engine) {
    // The length at opening chooses between the two ways below, and the signature is examined at
    // this length.
    const std::int64_t length = source.Length();
    QLSign::VerifyOptions options;
    options.digests = &engine;
    options.preparedKeys = keys.prepared.get();
    Observed observed;
    if (static_cast<std::uint64_t>(length) > kReadOnceLimit) {
        observed.own = OwnSignature(QLSign::Examine(source, length, keys.keys, options), keys);
        // A file that could not be read must not be listed as merely unsigned, so it leaves here
        // as an error.
        if (observed.own.Unreadable()) throw std::runtime_error(file + ": " + observed.own.reason);
        const Sha256Context context = StartSha256();
        std::vector<std::uint8_t> buffer(1 << 20);
        // Examine reads through the same source and may leave it at any position, so the hash has
        // to go back to the start first.
        if (!source.SeekTo(0)) throw std::runtime_error(file + ": cannot be read to its end");
        // `got` starts as a full buffer to enter the loop, and a read shorter than the buffer ends
        // it. A file of 64 MiB and 1 byte takes 64 full reads and one of 1 byte; one of 65 MiB
        // takes 65 full reads and one of 0 bytes, which the test before the update skips.
        for (std::size_t got = buffer.size(); got == buffer.size();) {
            if (!source.Read(buffer.data(), buffer.size(), got)) {
                throw std::runtime_error(file + ": cannot be read to its end");
            }
            if (got != 0 && EVP_DigestUpdate(context.get(), buffer.data(), got) != 1) {
                throw std::runtime_error("SHA-256 failed");
            }
            observed.size += got;
        }
        observed.sha256 = FinishSha256(context.get());
        return observed;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
    // Read whole, and no longer than it was: a file that changes meanwhile is not described.
    if (!source.SeekTo(0) || !source.ReadExactly(bytes.data(), bytes.size()) ||
        LengthNow(source) != length) {
        throw std::runtime_error(file + ": changed or could not be read while it was read");
    }
    const Sha256Context context = StartSha256();
    if (EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1) {
        throw std::runtime_error("SHA-256 failed");
    }
    observed.size = bytes.size();
    observed.sha256 = FinishSha256(context.get());
    QLSign::MemorySource memory(bytes);
    observed.own = OwnSignature(
        QLSign::Examine(memory, static_cast<std::int64_t>(bytes.size()), keys.keys, options), keys);
    return observed;
}

// manifest reads each file as sign does (SigningInput.h): no other user's link is followed and
// no FIFO or device is opened, since it runs as root over trees that others can write. Throws
// std::runtime_error naming the file, or the link on its way, and why.
Observed ObserveToList(const std::string& file, const KeyRing& keys, QLSign::DigestEngine& engine) {
    QLSign::FileSource source;
    QLSign::OpenSigningInput(PathFromText(file), source);
    return Observe(file, source, keys, engine);
}

// verify --manifest opens each file as verify does (a link followed, nothing waited on).
Observed ObserveToCheck(const std::string& file, const KeyRing& keys,
                        QLSign::DigestEngine& engine) {
    const fs::path name = PathFromText(file);
    QLSign::FileSource source;
    if (const QLSign::ErrorCode code = source.Open(name)) {
        // The system's reason is preferred, and the verifier's wording for the code stands in when
        // the system gives none.
        const std::string reason = SystemReason(name);
        throw std::runtime_error(file + ": " + (reason.empty() ? ReasonFor(code) : reason));
    }
    return Observe(file, source, keys, engine);
}

// The one tree that manifest and verify --manifest work on: -r and exactly one operand.
std::string TreeOperand(const CommandOptions::Parsed& arguments, std::string_view command) {
    if (!arguments.Has("recursive") || arguments.Operands().size() != 1) {
        throw UsageError(std::string(command) + " takes -r and exactly one DIR");
    }
    const std::string& tree = arguments.Operands().front();
    // With an error code passed in, a path that cannot be looked up counts as no directory and
    // ends in the usage error, not in a filesystem exception.
    std::error_code error;
    if (!fs::is_directory(tree, error)) throw UsageError(tree + ": not a directory");
    return tree;
}

// The tree's files by their path below it, the manifest itself left out when it lies inside.
std::map<std::string, std::string> TreeFiles(const GatheredFiles& gathered, const std::string& tree,
                                             const std::string& manifest) {
    // The map sorts by path as std::string does, which is the order ParseManifest demands;
    // RunManifest relies on it and does not sort again.
    std::map<std::string, std::string> files;
    for (const std::string& file : gathered.files) {
        std::error_code error;
        // This compares the files themselves and not their spelling, so the manifest is recognised
        // under another relative path or through a link. When the comparison fails, it gives false
        // and the file stays in the list.
        if (fs::equivalent(file, manifest, error)) continue;
        // With the tree `src`, the file `src/a/b.c` gets the key `a/b.c`. The path is worked out
        // from the text alone, with "/" between folders on each platform, so manifests compare
        // across them.
        files.emplace(fs::path(file).lexically_relative(fs::path(tree)).generic_string(), file);
    }
    return files;
}

// The keys each file is checked against: the signing key's public half first, then the
// built-in keys or each --public-key.
KeyRing ManifestKeys(const QLSign::PublicKey& signing, const std::vector<std::string>& others) {
    KeyRing ring;
    ring.keys.push_back(signing);
    // Only the keys are taken over. Putting the signing key first moves the others up by one, so
    // the fingerprints and prepared keys of the inner ring would no longer fit and are made anew
    // below. The temporary ring lives until the loop ends because the loop binds to its member.
    for (const QLSign::PublicKey& key : KeysToCheckAgainst(others).keys) ring.keys.push_back(key);
    for (const QLSign::PublicKey& key : ring.keys) ring.fingerprints.push_back(KeyFingerprint(key));
    ring.prepared = std::make_unique<const QLSign::PreparedKeys>(ring.keys);
    return ring;
}

// The long names are the strings that RunManifest and TreeOperand look up, so a name changed here
// has to change there too.
const Option kManifestOptions[] = {
    {"key", 'k', "KEY",
     "the private key that signs the manifest: a PEM file or a PKCS#11 URI, as for sign"},
    {"output", 'o', "MANIFEST", "write the signed manifest to MANIFEST (\"-\": standard output)"},
    {"public-key", 'p', "PUBLIC.pem",
     "besides KEY, name files signed with this key by its fingerprint (default: the keys built "
     "into the verifier); given more than once, each is tried"},
    {"recursive", 'r', "", "list every regular file below DIR (required)"},
    {"help", 'h', "", "show this help and exit"},
};

// Checks the options, gathers the tree, observes each file and signs the list at the end. The
// usage checks come before the walk and before the key is loaded, so a wrong command line costs
// nothing. Nothing is written until every gathered file has been observed.
int RunManifest(const CommandOptions::Parsed& arguments) {
    const auto key = arguments.Value("key");
    if (!key) throw UsageError("manifest needs --key KEY");
    const auto output = arguments.Value("output");
    if (!output) throw UsageError("manifest needs --output MANIFEST");
    const std::string tree = TreeOperand(arguments, "manifest");
    const GatheredFiles gathered = GatherFiles(arguments);
    const QLSign::PrivateKey privateKey = LoadSigningKey(*key);
    const KeyRing keys = ManifestKeys(privateKey.Public(), arguments.Values("public-key"));

    // One failure is enough to stop the writing, but the loop still goes on, so that a single run
    // reports more than the first problem.
    bool complete = gathered.unreadable.empty();
    for (const UnreadableFolder& folder : gathered.unreadable) {
        ReportError(folder.path, folder.reason);
    }
    // One engine is lent to each Observe through its options, so it is not set up again for each
    // file.
    QLSign::TwoThreadDigests engine;
    std::vector<ManifestEntry> entries;
    std::size_t signedFiles = 0;
    for (const auto& [path, file] : TreeFiles(gathered, tree, *output)) {
        try {
            const Observed observed = ObserveToList(file, keys, engine);
            // A key that opened a signature is listed only when the whole file verified; otherwise
            // the entry gets "-". VerifyAgainstManifest applies the same rule when it compares,
            // and the two have to stay alike.
            const bool verified = observed.own.Verified();
            entries.push_back(
                {path, observed.size, observed.sha256, verified ? observed.own.key : "-"});
            if (verified) ++signedFiles;
        } catch (const std::runtime_error& e) {
            std::cerr << "qlsign: " << e.what() << '\n';
            complete = false;
        }
    }
    // A list with gaps would make a later check report the left-out files as added, so no manifest
    // is made at all.
    if (!complete) {
        std::cerr << "qlsign: " << *output << ": not written: the tree could not be read whole\n";
        return 1;
    }
    // The text goes through the signer as a file of its own, so the manifest is written as
    // sign writes any new file.
    const StandardInputSpool text(ManifestText(entries));
    const QLSign::SignOptions options;
    if (*output == "-") {
        QLSign::SignFileToStream(text.Path(), std::cout, privateKey, options);
    } else {
        const QLSign::SignResult result =
            QLSign::SignFile(text.Path(), *output, privateKey, options);
        for (const std::string& note : result.notes) std::cerr << "qlsign: " << note << '\n';
    }
    // This goes to standard error because standard output may be carrying the manifest itself.
    std::cerr << "qlsign: " << *output << ": " << entries.size() << " files, " << signedFiles
              << " of them signed\n";
    return 0;
}

}  // namespace

// Writes the entries in the order given, so the caller has to pass them sorted and without
// duplicates, or ParseManifest will refuse the result. Only the path is escaped, since the other
// fields are digits, hex or "-" and hold no space or newline.
std::string ManifestText(const std::vector<ManifestEntry>& entries) {
    std::string text(kHeader);
    for (const ManifestEntry& entry : entries) {
        text += std::to_string(entry.size) + " " + entry.sha256 + " " + entry.key + " " +
                Escaped(entry.path) + "\n";
    }
    return text;
}

// Each list has one accepted spelling: no leading zeros, no capitals in hex, no stray escapes,
// paths strictly rising. Text that passes would come out of ManifestText again byte for byte. A
// header with nothing after it is a valid, empty list.
std::vector<ManifestEntry> ParseManifest(std::string_view text) {
    if (!text.starts_with(kHeader)) {
        throw std::runtime_error("line 1: not \"QLSign manifest 1\"");
    }
    std::vector<ManifestEntry> entries;
    std::size_t line = 1;
    for (std::size_t at = kHeader.size(); at < text.size();) {
        ++line;
        const std::size_t end = text.find('\n', at);
        const auto fault = [&](const std::string& reason) {
            return std::runtime_error("line " + std::to_string(line) + ": " + reason);
        };
        if (end == std::string_view::npos) throw fault("the last line has no newline");
        const std::string_view entry = text.substr(at, end - at);
        at = end + 1;
        // Only the first three spaces split the line, so the path may hold spaces: after `12
        // SHA256 - ` the rest `a b.txt` is one path. A failed search is passed on as npos instead
        // of searching again, because npos + 1 wraps to 0 and would start over at the front.
        // Testing `third` therefore covers all three.
        const std::size_t first = entry.find(' ');
        const std::size_t second =
            first == std::string_view::npos ? first : entry.find(' ', first + 1);
        const std::size_t third =
            second == std::string_view::npos ? second : entry.find(' ', second + 1);
        if (third == std::string_view::npos) throw fault("not SIZE SHA256 KEY PATH");
        ManifestEntry parsed;
        const std::string_view size = entry.substr(0, first);
        // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of
        // 18446744073709551615, so the conversion that follows cannot overflow. "0" passes and
        // "012" does not.
        if (size.empty() || size.size() > 19 ||
            !std::all_of(size.begin(), size.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            (size.size() > 1 && size[0] == '0')) {
            throw fault("the size is not a decimal number");
        }
        parsed.size = std::stoull(std::string(size));
        // The lengths leave out the spaces on both sides. With the size "12" the first space is at
        // 2 and the second at 67, so this takes 67 - 2 - 1 = 64 characters from position 3.
        parsed.sha256 = std::string(entry.substr(first + 1, second - first - 1));
        if (!IsHex(parsed.sha256)) throw fault("the SHA-256 is not 64 lowercase hex digits");
        parsed.key = std::string(entry.substr(second + 1, third - second - 1));
        if (parsed.key != "-" && !IsHex(parsed.key)) {
            throw fault("the key is neither a fingerprint nor \"-\"");
        }
        const std::string_view path = entry.substr(third + 1);
        for (std::size_t i = 0; i < path.size(); ++i) {
            if (path[i] != '\\') {
                if (path[i] == '\r') throw fault("a carriage return in the path is not escaped");
                parsed.path += path[i];
                continue;
            }
            // A backslash at the very end of the line gives the null character here, which matches
            // no escape and is refused without reading past the end.
            const char next = i + 1 < path.size() ? path[i + 1] : '\0';
            if (next == '\\') {
                parsed.path += '\\';
            } else if (next == 'n') {
                parsed.path += '\n';
            } else if (next == 'r') {
                parsed.path += '\r';
            } else {
                throw fault("an escape other than \\\\, \\n or \\r in the path");
            }
            // Together with the loop's own step this passes both characters of the escape, so the
            // second backslash of a doubled one is not taken for the start of another escape.
            ++i;
        }
        // A leading "/" is refused because joining an absolute path to the tree, as
        // VerifyAgainstManifest does, would drop the tree from the result.
        if (parsed.path.empty() || parsed.path.front() == '/' ||
            parsed.path.find('\0') != std::string::npos) {
            throw fault("the path is not a path below the tree");
        }
        // Demanding a strict rise finds wrong order and duplicates with one test. The unescaped
        // paths are compared, as in the map of TreeFiles, since escaping could change the order.
        if (!entries.empty() && !(entries.back().path < parsed.path)) {
            throw fault("the paths are not sorted, or one appears twice");
        }
        entries.push_back(std::move(parsed));
    }
    return entries;
}

// Settles the manifest first, by its signature and then its text, and only then walks the tree and
// judges each path found on either side. Returns 0 when no folder was unreadable and every path
// matches, and 1 otherwise; wrong usage leaves as an exception.
int VerifyAgainstManifest(const CommandOptions::Parsed& arguments, const std::string& manifest) {
    const std::string tree = TreeOperand(arguments, "verify --manifest");
    if (arguments.Value("files-from")) throw UsageError("--manifest does not take --files-from");
    const KeyRing keys = KeysToCheckAgainst(arguments.Values("public-key"));
    const bool quiet = arguments.Has("quiet");
    // --quiet wins over --json: with both given, neither form of result line is printed and the
    // exit code carries the answer.
    const bool json = arguments.Has("json") && !quiet;

    // The manifest: read once, its signature checked and its text parsed from the same bytes.
    std::vector<std::uint8_t> bytes;
    {
        if (const std::string reason = SystemReason(manifest); !reason.empty()) {
            ReportError(manifest, reason);
            return 1;
        }
        std::ifstream in(fs::path(manifest), std::ios::binary);
        std::error_code error;
        // Asked before the reading, so a file over the limit is refused without being loaded.
        const std::uintmax_t size = fs::file_size(manifest, error);
        if (error || size > kMaxManifestSize) {
            ReportError(manifest, error ? error.message() : "larger than a manifest may be");
            return 1;
        }
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            ReportError(manifest, "cannot be read");
            return 1;
        }
    }
    QLSign::MemorySource source(bytes);
    QLSign::VerifyOptions options;
    options.preparedKeys = keys.prepared.get();
    const QLSign::VerificationReport report =
        QLSign::Examine(source, static_cast<std::int64_t>(bytes.size()), keys.keys, options);
    // An unverified manifest ends the command here, before its text is parsed or the tree is
    // walked.
    if (!report.Verified()) {
        const FileResult result =
            ResultFor(report.code, ReasonFor({report.code, report.cause}), manifest);
        std::cerr << "qlsign: " << manifest << ": the manifest is " << Describe(result)
                  << "; nothing was checked against it\n";
        return 1;
    }
    std::vector<ManifestEntry> entries;
    try {
        // Only the bytes before the signature block are the list. The block would not parse as
        // entries, so the text is cut at its start. The entries hold copies of their strings and
        // do not point into `bytes`.
        entries = ParseManifest(std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::size_t>(report.BlockStart())));
    } catch (const std::runtime_error& e) {
        std::cerr << "qlsign: " << manifest << ": not a manifest: " << e.what() << '\n';
        return 1;
    }

    const GatheredFiles gathered = GatherFiles(arguments);
    // An unreadable folder makes the result 1 even when all the files found match. A listed file
    // that was not gathered because of it comes out as missing below.
    bool allGood = gathered.unreadable.empty();
    for (const UnreadableFolder& folder : gathered.unreadable) {
        ReportError(folder.path, folder.reason);
        if (json) {
            std::cout << JsonLine(folder.path, FileResult{QLSign::kCannotOpen, folder.reason, {}})
                      << '\n';
        }
    }
    const std::map<std::string, std::string> files = TreeFiles(gathered, tree, manifest);
    // The map points into `entries`, so that vector must not change from here on.
    std::map<std::string, const ManifestEntry*> listed;
    for (const ManifestEntry& entry : entries) listed.emplace(entry.path, &entry);
    // The union of both sides, sorted, so each path is judged once: one found only in `listed` is
    // missing, one found only in `files` is added.
    std::set<std::string> paths;
    for (const auto& [path, file] : files) paths.insert(path);
    for (const auto& [path, entry] : listed) paths.insert(path);

    QLSign::TwoThreadDigests engine;
    for (const std::string& path : paths) {
        const auto file = files.find(path);
        const auto entry = listed.find(path);
        // A missing file is named as -r would have found it.
        std::string shown;
        if (file != files.end()) {
            shown = file->second;
        } else {
            try {
                // When PathText throws for this path, the generic spelling is shown instead, so
                // one odd name in the manifest does not end the check.
                shown = PathText((fs::path(tree) / fs::path(path)).make_preferred());
            } catch (const std::runtime_error&) {
                shown = (fs::path(tree) / fs::path(path)).generic_string();
            }
        }
        // What the manifest says of the file, and the file's own signature.
        std::string state;
        FileResult own;
        std::string reason;
        // A path that is not in the tree can only have come from the manifest, so `entry` needs no
        // test in this branch.
        if (file == files.end()) {
            state = "missing";
            own = {QLSign::kFileMissing, "No such file or directory", {}};
            reason = "missing: in the manifest, not in the tree";
        } else {
            Observed observed;
            std::string failure;
            try {
                observed = ObserveToCheck(file->second, keys, engine);
            } catch (const std::runtime_error& e) {
                failure = e.what();
            }
            // An empty `failure` means that the file was observed. Otherwise `observed` holds just
            // its defaults, and the branches below test `failure` before they look at it.
            own = failure.empty() ? observed.own : FileResult{QLSign::kCannotOpen, failure, {}};
            // Tested before the failure, so an unlisted file counts as added even when it cannot
            // be read; its own result still tells why.
            if (entry == listed.end()) {
                state = "added";
                reason = "added: not in the manifest";
            } else if (!failure.empty()) {
                state = "changed";
                reason = "changed: cannot be read";
            } else {
                const ManifestEntry& want = *entry->second;
                const std::string key = own.Verified() ? own.key : "-";
                // Size and digest cover the whole file with its block, so they come first. Once
                // they agree, a different key comes from the keys tried and not from the file: one
                // listed under the fingerprint of a second --public-key gives "-" here if that key
                // is not passed again.
                if (observed.size != want.size || observed.sha256 != want.sha256) {
                    state = "changed";
                    reason = "changed: its size or SHA-256 is not the manifest's";
                } else if (key != want.key) {
                    state = "changed";
                    reason = "changed: the key that opens its signature is not the manifest's";
                } else {
                    state = "matches";
                    // A file listed with "-" is good as long as its bytes are the same and it
                    // still does not verify, so an unsigned file does not fail the check.
                    reason = want.key == "-" ? "matches the manifest (not signed)" : "verified";
                }
            }
            if (state != "matches") reason += "; its own signature: " + Describe(own);
        }
        const bool good = state == "matches";
        allGood = allGood && good;
        // `verified` and `manifest` tell how the comparison went, while `code` and `key` belong to
        // the file's own signature. An added file that is properly signed thus has `verified`
        // false beside the code of a good signature.
        if (json) {
            std::cout << "{\"path\":" << Quellon::Text::JsonQuote(shown)
                      << ",\"verified\":" << (good ? "true" : "false")
                      << ",\"manifest\":" << Quellon::Text::JsonQuote(state)
                      << ",\"code\":" << own.code
                      << ",\"reason\":" << Quellon::Text::JsonQuote(reason)
                      << ",\"key\":" << Quellon::Text::JsonQuote(own.key) << "}\n";
        } else if (!quiet) {
            std::cout << shown << ": " << reason << '\n';
        }
    }
    return allGood ? 0 : 1;
}

// The format described here is the one ManifestText writes and ParseManifest reads, so a change to
// either has to reach this text. RunManifest itself returns 0 or 1; usage errors leave it as
// exceptions.
const Command kManifestCommand{
    "manifest",
    "-k KEY -o MANIFEST|- [-p PUBLIC.pem]... -r DIR",
    "write a signed list of a tree's files",
    "Writes MANIFEST, a QLSign-signed text file that lists every regular file below DIR (as -r "
    "takes them; MANIFEST itself left out when it lies inside): its path below DIR, its size, "
    "the SHA-256 of the whole file and the fingerprint of the key that opened its signature "
    "(\"-\" when none did; KEY's public half is tried first, then the built-in keys or each "
    "PUBLIC.pem). \"qlsign verify --manifest MANIFEST -r DIR\" then reports each file missing, "
    "added or changed, besides each file's own signature.\n\n"
    "Its signed content is text, one line each: \"QLSign manifest 1\", then \"SIZE SHA256 KEY "
    "PATH\" per file, sorted by PATH, \"/\" between folders, and in PATH a backslash, a newline "
    "and a carriage return written \"\\\\\", \"\\n\" and \"\\r\". Each file is read as sign reads "
    "FILE (see its Links): through no link that sign would not follow, and a FIFO or device is "
    "refused. A file or folder that cannot be read is reported, and no manifest is written.",
    kManifestOptions,
    "0 written, 1 a file or folder could not be read (nothing written), 2 usage error or "
    "unusable key.",
    RunManifest,
};
