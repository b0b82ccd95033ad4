// qlsign sign: appends a signature block to a file.
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "BatchReport.h"
#include "Command.h"
#include "FileList.h"
#include "FileReport.h"
#include "JsonText.h"
#include "KeyFiles.h"
#include "KeyFingerprint.h"
#include "LoadKeys.h"
#include "ManyFileDigests.h"
#include "PathText.h"
#include "Signer.h"
#include "SigningInput.h"
#include "Verifier.h"

namespace {

using CommandOptions::Option;
using CommandOptions::UsageError;

const Option kOptions[] = {
    {"key", 'k', "KEY",
     "the RSA-2048 private key: a PEM file, or a PKCS#11 URI such as "
     "\"pkcs11:token=T;object=K;type=private\" for a key that stays in its token (the PIN comes "
     "from the URI's pin-value or from the QLSIGN_PKCS11_PIN environment variable)"},
    {"output", 'o', "OUT",
     "write the signed file to OUT instead of replacing FILE; \"-\" writes it to standard "
     "output"},
    {"replace", 0, "",
     "replace the signature block that FILE already carries (without it such a file is "
     "refused); an Authenticode signature right after the old block is removed with it"},
    {"force", 0, "",
     "sign in place a FILE that has other hard links: its name gets the signed file, and the "
     "other links keep the old contents (without it such a file is refused unchanged)"},
    {"skip-signed", 0, "",
     "count a FILE whose signature block already verifies with KEY as done and leave it as it "
     "is, so that a batch that stopped can be run again; a FILE with another block is still "
     "refused unless --replace"},
    {"json", 0, "",
     "print one JSON object per FILE, one per line, each line written whole: {\"path\", "
     "\"signed\", \"reason\"} (\"reason\" empty when it was signed, \"already signed\" when "
     "--skip-signed left it)"},
    {"progress", 0, "",
     "show on standard error how many files are done of those found, and how far a large file "
     "is (the default when standard error is a terminal)"},
    {"no-progress", 0, "", "show no progress, even on a terminal"},
    {"form", 0, "FORM", "the block's form: \"binary\" (the default) or \"text\""},
    {"pre-gap", 0, "N", "zero bytes before the block, 0 to 32 (default 0)"},
    {"post-gap", 0, "N",
     "zero bytes after the block, 0 to 32 (default 0; for a Windows executable, what makes the "
     "signed file's length a multiple of 8)"},
    kRecursiveOption,
    kFilesFromOption,
    kNullOption,
    {"help", 'h', "", "show this help and exit"},
};

QLSign::SignOptions OptionsFrom(const CommandOptions::Parsed& arguments) {
    QLSign::SignOptions options;
    if (const auto form = arguments.Value("form")) {
        if (*form == "binary") {
            options.form = QLSign::BlockForm::Binary;
        } else if (*form == "text") {
            options.form = QLSign::BlockForm::Text;
        } else {
            throw UsageError("--form is binary or text, not \"" + *form + "\"");
        }
    }
    if (const auto gap = arguments.Value("pre-gap"))
        options.preGap = CommandOptions::NumberValue("pre-gap", *gap, 0, 32);
    if (const auto gap = arguments.Value("post-gap"))
        options.postGap = CommandOptions::NumberValue("post-gap", *gap, 0, 32);
    options.replace = arguments.Has("replace");
    options.force = arguments.Has("force");
    return options;
}

// Whether `file` carries a block that verifies with the signing key, read as it would be
// signed (no other user's link followed, no FIFO or device opened); a file that cannot be read
// so is not, and signing it then says why.
bool AlreadySigned(const std::string& file, const KeyRing& signingKey,
                   QLSign::DigestEngine& engine) {
    QLSign::FileSource source;
    try {
        QLSign::OpenSigningInput(PathFromText(file), source);
    } catch (const std::exception&) {
        return false;
    }
    QLSign::VerifyOptions options;
    options.preparedKeys = signingKey.prepared.get();
    options.digests = &engine;
    return QLSign::Examine(source, source.Length(), signingKey.keys, options).Verified();
}

// What signing `file` gave the user to know, on standard error.
void Tell(const std::string& file, const QLSign::SignResult& result) {
    for (const std::string& note : result.notes) std::cerr << "qlsign: " << note << '\n';
    if (result.removedCertificateTable) {
        ReportError(file,
                    "removed the Authenticode signature that followed the old block; sign it "
                    "with Authenticode again");
    }
}

// Runs a step of signing `file` into `target`; returns the reason it failed, empty when it did
// not. `offerSkipSigned`: a file that already carries a block is signed in place without
// --skip-signed, which would leave one that KEY signed as it is.
template <typename Step>
std::string Attempt(const std::string& file, const std::string& target, bool offerSkipSigned,
                    const Step& step) {
    try {
        step();
        return {};
    } catch (const QLSign::AlreadySignedError& e) {
        return file + ": " + e.what() +
               (offerSkipSigned ? ", or keep it with --skip-signed if this key signed it" : "");
    } catch (const QLSign::OutputError& e) {
        if (target == "-") {
            NoteStandardOutputError(e.systemError);
            return "-: cannot write the output";
        }
        // Names the output, as the user gave it, and the system's reason.
        return e.what();
    } catch (const QLSign::InputError& e) {
        // Names the input, or the link on its way that was not followed.
        return e.what();
    } catch (const std::exception& e) {
        return file + ": " + e.what();
    }
}

// Signs one file; its failure is reported (as text on standard error, or in the JSON line) and
// does not stop the others. Returns the reason it failed, empty when it was signed.
std::string SignOne(const std::string& file, const std::optional<std::string>& output,
                    bool offerSkipSigned, const QLSign::PrivateKey& key,
                    const QLSign::SignOptions& options) {
    const std::string target = output.value_or(file);
    return Attempt(file, target, offerSkipSigned, [&] {
        const std::filesystem::path input = PathFromText(file);
        // Through a link that may be followed the file it points to is signed, and the link
        // stays a link; the input is opened as SigningInput.h says, before the output is looked
        // at.
        const QLSign::SignResult result =
            target == "-" ? QLSign::SignFileToStream(input, std::cout, key, options)
                          : QLSign::SignFile(input, PathFromText(target), key, options);
        Tell(file, result);
    });
}

// Files signed in place together, at most this many at a time: their contents go through the
// lanes of the multi-buffer MD5 side by side, each copied to its output as it is read. Each
// holds its input and its output open until it is put in place.
constexpr std::size_t kSignedTogether = 32;

// Passes a file's copy on to its output and, while the file is the one the progress line shows,
// tells it how far the copy is.
class CopyProgress final : public QLSign::ByteSink {
  public:
    CopyProgress(QLSign::ByteSink& out, BatchReport& report, std::uint64_t total,
                 const std::size_t& shown, std::size_t self)
        : out_(out), report_(report), total_(total), shown_(shown), self_(self) {}
    bool Write(const std::uint8_t* data, std::size_t size) override {
        written_ += size;
        if (shown_ == self_) report_.Read(written_, total_);
        return out_.Write(data, size);
    }

  private:
    QLSign::ByteSink& out_;
    BatchReport& report_;
    std::uint64_t total_;
    const std::size_t& shown_;
    std::size_t self_;
    std::uint64_t written_ = 0;
};

// One file of a group signed together: what its first step left for the last.
struct GroupMember {
    bool alreadySigned = false;
    std::string reason;  // why it failed, empty while it has not
    std::unique_ptr<QLSign::FileSigning> signing;
    std::unique_ptr<CopyProgress> progress;
    bool digestDone = false;
    QLSign::Status digested{QLSign::kNoError, ""};
    QLSign::DigestRecord computed;
};

int Run(const CommandOptions::Parsed& arguments) {
    const auto key = arguments.Value("key");
    if (!key) throw UsageError("sign needs --key KEY");
    const GatheredFiles gathered = GatherFiles(arguments);
    const std::vector<std::string>& files = gathered.files;
    if (files.empty() && gathered.unreadable.empty()) {
        throw UsageError("sign needs at least one FILE");
    }
    const auto output = arguments.Value("output");
    if (output && files.size() > 1) throw UsageError("--output takes exactly one FILE");
    const bool json = arguments.Has("json");
    if (json && output && *output == "-") {
        throw UsageError("--json and --output - both want standard output");
    }
    if (arguments.Has("skip-signed") && output) {
        throw UsageError("--skip-signed goes with signing in place, not with --output");
    }
    if (arguments.Has("progress") && arguments.Has("no-progress")) {
        throw UsageError("--progress and --no-progress contradict each other");
    }
    QLSign::SignOptions options = OptionsFrom(arguments);
    // One engine for every file: its threads and buffers are made once.
    QLSign::TwoThreadDigests engine;
    const QLSign::PrivateKey privateKey = LoadSigningKey(*key);
    const std::string signing = KeyFingerprint(privateKey.Public());
    const auto builtIn = QLSign::BuiltInPublicKeys();
    if (std::none_of(builtIn.begin(), builtIn.end(), [&](const QLSign::PublicKey& trusted) {
            return KeyFingerprint(trusted) == signing;
        })) {
        std::cerr << "qlsign: warning: " << *key << " is not a key built into this build's "
                  << "verifier: files signed with this key will not verify in this build's "
                  << "plug-in\n";
    }

    // A batch: more than one file, or files that a tree or a list stood for.
    const bool batch = files.size() + gathered.unreadable.size() > 1 ||
                       arguments.Has("recursive") || arguments.Has("files-from");
    const bool progress = batch && !arguments.Has("no-progress") &&
                          (arguments.Has("progress") || StandardErrorIsTerminal());
    BatchReport batchReport(files.size() + gathered.unreadable.size(), progress);
    batchReport.LeftOut(gathered.skippedLinks, gathered.skippedSpecial);
    ReportingDigests reporting(engine, batchReport);
    options.digests = &reporting;
    // --skip-signed goes with signing in place only.
    const bool offerSkipSigned = !output && !arguments.Has("skip-signed");
    // What "already signed" is checked against: the signing key's public half alone.
    KeyRing signingKey;
    if (arguments.Has("skip-signed")) {
        signingKey.keys.push_back(privateKey.Public());
        signingKey.fingerprints.push_back(signing);
        signingKey.prepared = std::make_unique<const QLSign::PreparedKeys>(signingKey.keys);
    }

    const auto report = [&](const std::string& file, const std::string& reason,
                            BatchReport::Outcome outcome) {
        batchReport.Clear();
        if (json) {
            const std::string line =
                "{\"path\":" + Quellon::Text::JsonQuote(file) +
                ",\"signed\":" + (outcome == BatchReport::Outcome::Failed ? "false" : "true") +
                ",\"reason\":" + Quellon::Text::JsonQuote(reason) + "}\n";
            // Flushed file by file, each line whole: an interrupted report holds whole lines,
            // and the interruption's count is the report's.
            errno = 0;
            if (!WriteWholeLine(line, [&] { batchReport.Done(outcome); })) {
                NoteStandardOutputError(errno);
            }
            return;
        }
        if (outcome == BatchReport::Outcome::Failed &&
            !(output && *output == "-" && reason.starts_with("-: "))) {
            std::cerr << "qlsign: " << reason << '\n';
        }
        batchReport.Done(outcome);
    };
    bool allSigned = gathered.unreadable.empty();
    for (const UnreadableFolder& folder : gathered.unreadable) {
        report(folder.path, folder.path + ": " + folder.reason, BatchReport::Outcome::Failed);
    }
    const auto alreadySigned = [&](const std::string& file) {
        return !signingKey.keys.empty() && AlreadySigned(file, signingKey, engine);
    };
    const auto finish = [&](const std::string& file, const std::string& reason) {
        allSigned = allSigned && reason.empty();
        report(file, reason,
               reason.empty() ? BatchReport::Outcome::Signed : BatchReport::Outcome::Failed);
    };
    // Many files in place: their contents digested together, where the CPU has the vectors for
    // it. One file, or a CPU without them: file by file, each file's two digests on two threads.
    const QLSign::Md5Path md5Path = QLSign::BestMd5Path();
    if (!output && files.size() >= 2 && md5Path != QLSign::Md5Path::kScalar) {
        QLSign::ManyFileDigests lanes(md5Path);
        for (std::size_t first = 0; first < files.size(); first += kSignedTogether) {
            const std::size_t count = std::min(kSignedTogether, files.size() - first);
            const std::span<const std::string> names(files.data() + first, count);
            std::vector<GroupMember> group(count);
            std::vector<std::size_t> digesting;  // the members handed to the lanes, in order
            for (std::size_t i = 0; i < count; ++i) {
                const std::string& file = names[i];
                GroupMember& member = group[i];
                batchReport.Starting(file);
                if (alreadySigned(file)) {
                    member.alreadySigned = true;
                    continue;
                }
                member.reason = Attempt(file, file, offerSkipSigned, [&] {
                    const std::filesystem::path input = PathFromText(file);
                    member.signing =
                        std::make_unique<QLSign::FileSigning>(input, input, privateKey, options);
                });
                if (member.reason.empty()) {
                    digesting.push_back(i);
                } else {
                    member.signing.reset();
                }
            }
            // The progress line follows the first file, in the order given, still being read.
            std::size_t shown = 0;
            const auto show = [&] {
                while (shown < digesting.size() && group[digesting[shown]].digestDone) ++shown;
                if (shown < digesting.size()) batchReport.Starting(names[digesting[shown]]);
            };
            show();
            std::size_t handed = 0;
            lanes.Run(
                [&](QLSign::ManyFileDigests::Content& content) {
                    if (handed == digesting.size()) return false;
                    GroupMember& member = group[digesting[handed]];
                    content = member.signing->Content();
                    member.progress = std::make_unique<CopyProgress>(
                        *content.copy, batchReport, content.copyEnd, shown, handed);
                    content.copy = member.progress.get();
                    ++handed;
                    return true;
                },
                [&](std::size_t order, const QLSign::Status& status,
                    const QLSign::DigestRecord& computed) {
                    GroupMember& member = group[digesting[order]];
                    member.digested = status;
                    member.computed = computed;
                    member.digestDone = true;
                    if (order == shown) show();
                });
            batchReport.Clear();
            for (std::size_t i = 0; i < count; ++i) {
                const std::string& file = names[i];
                GroupMember& member = group[i];
                batchReport.Starting(file);
                if (member.alreadySigned) {
                    report(file, "already signed", BatchReport::Outcome::AlreadySigned);
                    continue;
                }
                if (member.reason.empty()) {
                    member.reason = Attempt(file, file, offerSkipSigned, [&] {
                        Tell(file, member.signing->Finish(member.digested, member.computed));
                    });
                }
                member.signing.reset();  // closes both files, or removes an unfinished output
                finish(file, member.reason);
            }
        }
    } else {
        for (const std::string& file : files) {
            batchReport.Starting(file);
            if (alreadySigned(file)) {
                report(file, "already signed", BatchReport::Outcome::AlreadySigned);
                continue;
            }
            finish(file, SignOne(file, output, offerSkipSigned, privateKey, options));
        }
    }
    batchReport.Clear();
    if (batch) std::cerr << "qlsign: " << batchReport.ClosingLine() << '\n';
    if (output && *output == "-" && !allSigned) return kUsageStatus;
    return allSigned ? 0 : 1;
}

}  // namespace

const Command kSignCommand{
    "sign",
    "-k KEY [-o OUT|-] [--replace] [--force] [--skip-signed] [--json] [--progress|--no-progress] "
    "[-r] [--files-from LIST [-0]] "
    "[--form binary|text] [--pre-gap N] [--post-gap N] FILE...",
    "append a signature block to each FILE",
    "Appends a QLSign signature block to each FILE and writes the result in place, or (for "
    "one FILE) to OUT, or to standard output; a FILE that cannot be signed is reported and the "
    "others are signed all the same. FILE is read once, for both digests and the copy. A "
    "regular file is written to a temporary file in its folder, flushed to disk and only then "
    "put in place (and its folder flushed), so a failure or a crash leaves the old file or the "
    "whole new one. On Linux the temporary file has no name (O_TMPFILE) until it is complete, "
    "so even SIGKILL or a power loss leaves none; over an existing file the finished one is "
    "linked as .NAME.qlsign-XXXXXX beside it and the two names are exchanged, and only SIGKILL "
    "or a power loss within those few system calls leaves that one file. Where the file system has "
    "no unnamed "
    "files the temporary file is named so from the start; it is removed when writing fails or "
    "on SIGINT, SIGTERM or SIGHUP, and the process then ends with the signal. A FILE that "
    "already carries a block is refused unless --replace.\n\n"
    "Links: on Linux a symbolic link in OUT's name or in FILE's (signed in place, to OUT or to "
    "standard output) is followed only where the kernel's fs.protected_symlinks rule would "
    "follow it, applied to every link and to root too: the link belongs to the signer or to its "
    "folder's owner, or the folder is neither sticky nor writable by others. Any other link is "
    "refused before anything it leads to is opened: \"OUT: a symbolic link owned by uid U in a "
    "folder others can write; not followed\" (FILE for one in the input's name). Through a link "
    "that is followed the file it points to is signed, and the link stays. FILE is opened for "
    "reading only once it is seen to be a regular file (through an O_PATH descriptor): a FIFO "
    "or device is refused (\"FILE: not a regular file\") without being opened. On Windows a "
    "FILE or OUT that is a reparse point is refused. /dev/stdout and the names in /proc/self/fd "
    "are opened again and written through (a regular file from its start).\n\n"
    "Owners: in place, FILE keeps its owner and group (a root signer gives the new file the old "
    "one's), its mode and, where present, its extended attributes and ACL, taken from the file "
    "as it was opened for reading, never from its name again; on Linux an ACL that cannot be "
    "kept (a full disk) leaves the file as it is. On Linux the file replaced must "
    "be the one that was read and still have the link count it had: when its name was given to "
    "another file or it got another hard link meanwhile, the names are put back, nothing "
    "changes, and qlsign says which file. Where the file system cannot exchange two names at once, "
    "this is "
    "checked just before a plain rename instead, and qlsign says so. When the owner cannot be "
    "kept, the set-user-ID and set-group-ID bits are cleared and qlsign says so. A FILE with "
    "other hard links is refused unchanged unless --force. OUT, unless it is FILE itself, gets "
    "FILE's mode without the set-user-ID and set-group-ID bits and less the umask, as cp gives "
    "it, and qlsign says when it dropped bits. On Linux only the file qlsign wrote ever takes the "
    "output's name, also where another user gave its temporary name to a file of their own. OUT "
    "that is a FIFO or a character device is written through, never replaced, where a link in "
    "its place would be followed (on Linux; elsewhere always); else it is refused (\"OUT: a "
    "FIFO owned by uid U in a folder others can write; not written\"). A directory, socket or "
    "block device is refused.\n\n"
    "Keys are never asked for a pass phrase: an encrypted PEM key is refused; a PKCS#11 PIN "
    "comes from the URI or QLSIGN_PKCS11_PIN, and is tried once. A PEM key that other users may "
    "read or write, or its group may write, is used with a warning (\"KEY: readable by other "
    "users (mode 0644): a private key should be 0600 or 0640\").\n\n"
    "In a Windows executable the header's checksum and the certificate-table entry stay "
    "outside the signed content, so that Authenticode signing can follow; an executable that "
    "already carries a certificate table is refused (sign with qlsign first).\n\n"
    "A batch (several FILEs, -r or --files-from) ends with a line on standard error, such as "
    "\"2,001 signed, 0 failed, 3 skipped (symbolic links)\"; interrupted, it says how far it "
    "got. Run again with --skip-signed, it signs only what is not yet signed with KEY.\n\n"
    "A signed file stays below 2 GiB, as the block's 32-bit lengths require: a FILE that, with "
    "its block, would exceed 2,147,483,647 bytes is refused as too large to be signed.",
    kOptions,
    "0 every FILE signed (or, with --skip-signed, already signed), 1 at least one could not be, 2 "
    "usage error, unusable key or a failed "
    "write "
    "to standard output; killed by the signal that interrupted it.",
    Run,
};
