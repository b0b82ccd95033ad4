/*
 * Signs a file by building it as it will be once signed and running the verifier's own pass over
 * it. TakeInput drops an old block, PlanSigning appends a block with a placeholder signature,
 * DigestPlanned digests the content while copying it out, and SealSigning signs the digests and
 * gives the final layout, to be encoded and written after the copy. The block must keep its length
 * from plan to seal, since the ranges and lengths are settled before the key is used. FileSigning
 * splits these steps into separate calls, so that the digesting can be done elsewhere.
 */
#include "Signer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "BlockFormat.h"
#include "BlockShape.h"
#include "ExcludedRanges.h"
#include "ExecutableRanges.h"
#include "FilePass.h"
#include "FileSource.h"
#include "FindSignatureBlock.h"
#include "OpenedBlock.h"
#include "OutputFile.h"
#include "SignatureOpening.h"
#include "SigningInput.h"
#include "SplicedSource.h"
#include "Verifier.h"

namespace QLSign {
namespace {

// As long as a real signature, so that a block planned with it has the length of the final one.
const std::array<std::uint8_t, Format::kSignatureSize> kPlaceholder{};
// As long as the directory entry it replaces in TakeInput, so that what follows the entry in the
// header keeps its position.
const std::array<std::uint8_t, 8> kNoCertificateTable{};

std::string Reason(const Status& status) {
    return std::string(status.Cause()) + " (QLSign error code " + std::to_string(status.Code()) +
           ")";
}

std::string Reason(const VerificationReport& report) {
    return Reason(Status(report.code, report.cause));
}

// Remembers why a stream failed, which the stream's own state does not tell.
class StreamSink final : public ByteSink {
  public:
    explicit StreamSink(std::ostream& out) : out_(out) {}
    bool Write(const std::uint8_t* data, std::size_t size) override {
        // Cleared so that an error left by some earlier call is not taken for the cause of this
        // write's failure.
        errno = 0;
        out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        // Later writes to a failed stream fail too, with an errno that says nothing of the cause,
        // so the first number found is kept.
        if (!out_ && error_ == 0) error_ = errno;
        return static_cast<bool>(out_);
    }
    // The system's error number of the first failed write, where the stream tells it.
    int Error() const { return error_; }

  private:
    std::ostream& out_;
    int error_ = 0;
};

class VectorSink final : public ByteSink {
  public:
    explicit VectorSink(std::vector<std::uint8_t>& out) : out_(out) {}
    // Never returns false: when memory runs out, the insert throws instead.
    bool Write(const std::uint8_t* data, std::size_t size) override {
        out_.insert(out_.end(), data, data + size);
        return true;
    }

  private:
    std::vector<std::uint8_t>& out_;
};

// Puts the file to sign together from `input`: the whole of it, or with `replace` the input
// less its old block (and a certificate table right after it, whose directory entry is then
// cleared). Refuses a file that carries a block without `replace`.
void TakeInput(ByteSource& input, std::int64_t length, const SignOptions& options,
               SplicedSource& original, SignResult& result) {
    // The verifier's own pass reads and checks the block and the excluded ranges, without the
    // content: what it accepts is exactly what it would accept when verifying.
    PassSettings structure;
    structure.digestContent = false;
    const VerificationReport found = RunFilePass(input, length, structure);
    // Without a block there is nothing to cut, and the whole input is the content to sign.
    if (!found.block) {
        original.AppendRange(input, 0, length);
        return;
    }
    const SignatureBlock& block = *found.block;
    const ExcludedRanges& ranges = found.ranges;
    // A block followed by more than a certificate table is content of the file (a signed file
    // inside an archive, say), not a signature of it.
    const std::uint64_t ownEnd = static_cast<std::uint64_t>(length) - found.blockTotal +
                                 block.endOffset + Format::kMarkerSize + block.postGap;
    // `ownEnd` is the position just past the block's postGap. With a length of 10000, a blockTotal
    // of 1000, an endOffset of 600, a 16-byte end marker and a postGap of 8 it is 9624. A
    // certificate table has to start exactly there to count as following the block.
    const bool tableFollows =
        std::any_of(ranges.begin(), ranges.end(), [&](const ExcludedRange& r) {
            return r.kind == ExcludedRange::Kind::CertificateTable && r.start == ownEnd;
        });
    // Other bytes follow the block, so the input is signed as it stands, old block included, even
    // without `replace`.
    if (ownEnd < static_cast<std::uint64_t>(length) && !tableFollows) {
        original.AppendRange(input, 0, length);
        return;
    }
    // Asked before the ranges are judged, so without `replace` a malformed block is also reported
    // as already signed.
    if (!options.replace) {
        throw AlreadySignedError(
            "the file already carries a QLSign signature block; replace it with --replace");
    }
    // The cut below goes by the ranges, so it needs them accepted; a guess at where a damaged
    // block ends could remove content.
    if (!found.rangesAccepted) {
        throw SigningError("the file's signature block is malformed and cannot be replaced: " +
                           Reason(found));
    }
    const auto blockRange = std::find_if(ranges.begin(), ranges.end(), [](const ExcludedRange& r) {
        return r.kind == ExcludedRange::Kind::Block;
    });
    const auto next = blockRange + 1;
    // A range's `end` is its last byte, not the one after it: a block from 9000 to 9623 is
    // followed by a table that starts at 9624.
    const bool tableAfter = next != ranges.end() &&
                            next->kind == ExcludedRange::Kind::CertificateTable &&
                            next->start == blockRange->end + 1;
    const auto cutStart = static_cast<std::int64_t>(blockRange->start);
    // One past the last byte removed. With that block and a table from 9624 to 9999, cutStart is
    // 9000 and cutEnd 10000, which leaves nothing to append after the cut.
    const auto cutEnd = static_cast<std::int64_t>(tableAfter ? next->end : blockRange->end) + 1;
    result.replacedBlock = true;
    result.removedCertificateTable = tableAfter;
    // Once the table is gone, its directory entry would point at bytes that no longer exist or
    // belong to the new block, so it is cleared along with it.
    if (tableAfter) {
        const auto entry = std::find_if(ranges.begin(), ranges.end(), [](const ExcludedRange& r) {
            return r.kind == ExcludedRange::Kind::CertificateEntry;
        });
        const auto entryStart = static_cast<std::int64_t>(entry->start);
        original.AppendRange(input, 0, entryStart);
        original.AppendBytes(kNoCertificateTable);
        // Goes on after the 8 bytes just put in. For an entry at 296 and a cut at 9000 the parts
        // are 296, 8 and 8696 bytes long, again 9000 together.
        original.AppendRange(input, entryStart + 8, cutStart - entryStart - 8);
    } else {
        original.AppendRange(input, 0, cutStart);
    }
    original.AppendRange(input, cutEnd, length - cutEnd);
}

// The file as it will be once signed, its block planned with a placeholder signature; its
// content is digested next.
struct SigningPlan {
    BlockLayout layout;
    // The encoded block with the placeholder signature. It takes part in the structure pass and
    // the digesting but is not copied to the output.
    std::vector<std::uint8_t> tail;
    SplicedSource signedFile;  // the input, then `tail`
    std::int64_t length = 0;   // the input's, copied before the block
    std::int64_t signedFileLength = 0;
    VerificationReport report;  // of the structure pass: the block and the excluded ranges
};

// Puts the file as it will be together and checks its block, placeholder signature and all,
// as the verifier will check it; the content is digested next.
void PlanSigning(ByteSource& original, std::int64_t length, const SignOptions& options,
                 SigningPlan& plan) {
    // Parsing a block refuses larger gaps, so a file signed with one would not verify.
    if (options.preGap > Format::kMaxGap || options.postGap.value_or(0) > Format::kMaxGap) {
        throw SigningError("gaps are at most " + std::to_string(Format::kMaxGap) + " bytes");
    }
    std::uint32_t postGap = options.postGap.value_or(0);
    // A first layout, with the requested postGap or none; it may be laid out again below, once it
    // is known whether the file is an executable.
    plan.layout = StandardLayout(options.form, options.preGap, postGap, kPlaceholder);
    std::vector<std::uint8_t> tail = EncodeBlock(plan.layout);

    ExcludedRanges header;
    {
        SplicedSource signedFile;
        signedFile.AppendRange(original, 0, length);
        signedFile.AppendBytes(tail);
        // Run on the file with a block attached, as the verifier will meet it. `header` stays
        // empty for a file that has no executable header ranges.
        if (ProbeExecutableRanges(signedFile, header) != kNoError) {
            throw SigningError(
                "the file starts with \"MZ\" but its executable header cannot be read");
        }
    }
    const bool hasCertificateTable = std::any_of(
        header.begin(), header.end(),
        [](const ExcludedRange& r) { return r.kind == ExcludedRange::Kind::CertificateTable; });
    // The old block's table is already gone when TakeInput removed one, so this concerns a table
    // that is still in the file. Adding a block changes the file, which would break the
    // Authenticode signature.
    if (hasCertificateTable && !options.allowCertificateTable) {
        throw SigningError(
            "the executable already has a certificate table (an Authenticode signature); sign it "
            "with qlsign before Authenticode signing");
    }
    // Pads an executable to a multiple of 8 bytes, where a certificate table added later has to
    // start. For a length of 10001 and a tail of 700, 10701 % 8 is 5 and postGap becomes 3; the
    // outer % 8 turns a gap of 8 into 0. A postGap given in the options is kept as it is, aligned
    // or not.
    if (!header.empty() && !options.postGap) {
        postGap = static_cast<std::uint32_t>(
            (8 - (length + static_cast<std::int64_t>(tail.size())) % 8) % 8);
        // The gap is part of the block, so layout and tail are made anew together; a stale tail
        // would not match what SealSigning's layout encodes to.
        plan.layout = StandardLayout(options.form, options.preGap, postGap, kPlaceholder);
        tail = EncodeBlock(plan.layout);
    }
    const std::int64_t signedFileLength = length + static_cast<std::int64_t>(tail.size());
    // Tested after the padding, which can be what takes the file over the limit.
    if (signedFileLength > kMaxFilePosition) {
        throw SigningError("the file is too large to be signed: with its block it would be " +
                           std::to_string(signedFileLength) +
                           " bytes, and a signed file must stay below 2 GiB (at most " +
                           std::to_string(kMaxFilePosition) + " bytes)");
    }

    plan.tail = std::move(tail);
    plan.signedFile.AppendRange(original, 0, length);
    plan.signedFile.AppendBytes(plan.tail);
    plan.length = length;
    plan.signedFileLength = signedFileLength;
    PassSettings structure;
    structure.digestContent = false;
    plan.report = RunFilePass(plan.signedFile, signedFileLength, structure);
    // `rangesAccepted` rather than Verified(), which a placeholder signature cannot satisfy.
    if (!plan.report.rangesAccepted) {
        throw SigningError("the signed file would not verify: " + Reason(plan.report) +
                           "; is the executable header damaged?");
    }
}

// Expects a plan that PlanSigning has filled and the outcome of digesting it. A failed digest is
// passed in as well and ends here as a SigningError, so callers need not test `digested`
// themselves.
BlockLayout SealSigning(SigningPlan& plan, const Status& digested, const DigestRecord& computed,
                        const RawRsaKey& key) {
    VerificationReport& report = plan.report;
    FinishExamination(report, digested, computed);
    if (!report.computed) throw SigningError("cannot read or copy the file: " + Reason(report));

    DigestRecord digests = *report.computed;
    // ReadPayload refuses an opened block that does not begin with the tag word, so it is set
    // before the payload is built.
    std::copy(Format::kTagWord.begin(), Format::kTagWord.end(), digests.tag.begin());
    const OpenedBlock opened = BuildOpenedBlock(digests);
    const auto signature = key.Apply(opened);
    // A key whose private operation and public half disagree (a token holding another key
    // than the one named, say) would write a block that never verifies.
    OpenedBlock reopened{};
    if (OpenSignature(signature, key.Public(), reopened) != kNoError || reopened != opened) {
        throw SigningError("the key's private operation does not match its public key");
    }
    // Only the signature bytes change, 256 for 256, so the block's length and the excluded ranges
    // stay those that were digested.
    BlockLayout layout = plan.layout;
    layout.data.assign(signature.begin(), signature.end());
    return layout;
}

// Reads the planned file once, digesting what its ranges leave in and copying the input part to
// `copy`, if there is one.
Status DigestPlanned(SigningPlan& plan, const SignOptions& options, ByteSink* copy,
                     DigestRecord& computed) {
    std::unique_ptr<TwoThreadDigests> ownEngine;
    ContentPass pass;
    // Engines lent through the options are reused from file to file; without one, an engine is
    // made for this call and lives until the digests are done.
    if (options.digests == nullptr) ownEngine = std::make_unique<TwoThreadDigests>();
    pass.engine = options.digests != nullptr ? options.digests : ownEngine.get();
    pass.copy = copy;
    // Stops the copy where the planned block begins: for an input of 10000 bytes and a block of
    // 704, `copy` gets 10000 bytes, and the final block is written after them.
    pass.copyEnd = static_cast<std::uint64_t>(plan.length);
    // The signed record has a field for the head's MD5, so signing needs this digest too.
    pass.headDigest = true;
    return ComputeContentDigests(plan.signedFile, plan.report.ranges, plan.signedFileLength,
                                 computed, pass);
}

struct Signed {
    BlockLayout layout;
    SignResult result;
};

// Works out and signs the block for `original` in one read of it, which goes to `copy` on the
// way (if not null). The block is checked as the verifier will check it.
Signed SignInput(ByteSource& original, std::int64_t length, const RawRsaKey& key,
                 const SignOptions& options, ByteSink* copy) {
    SigningPlan plan;
    PlanSigning(original, length, options, plan);
    DigestRecord computed;
    // Not tested here: SealSigning turns a failure into an exception before the key is used.
    const Status digested = DigestPlanned(plan, options, copy, computed);
    Signed out;
    out.layout = SealSigning(plan, digested, computed, key);
    out.result.signedLength = plan.report.signedLength;
    out.result.fileLength = static_cast<std::uint64_t>(plan.signedFileLength);
    return out;
}

// Signs `input` into `sink`: the copy of the input as it is read, then the block.
SignResult SignSourceTo(ByteSource& input, std::int64_t length, const RawRsaKey& key,
                        const SignOptions& options, ByteSink& sink, const std::string& name) {
    SplicedSource original;
    SignResult taken;
    // Must come first: from here on the length is that of `original`, which is shorter than
    // `length` when an old block was cut out.
    TakeInput(input, length, options, original, taken);
    Signed result = SignInput(original, original.Length(), key, options, &sink);
    const std::vector<std::uint8_t> tail = EncodeBlock(result.layout);
    // The sink already holds the copied input, so the block lands right behind it. If signing
    // throws, the sink may be left with a part of the file, which is the caller's to discard.
    if (!sink.Write(tail.data(), tail.size())) throw SigningError("cannot write " + name);
    // SignInput sees the input after the cut and cannot know of these two.
    result.result.replacedBlock = taken.replacedBlock;
    result.result.removedCertificateTable = taken.removedCertificateTable;
    return result.result;
}

}  // namespace

// Takes `original` as it stands, without TakeInput: nothing is cut out and nothing is copied. The
// layout returned is for the caller to encode and append.
BlockLayout PrepareSignature(ByteSource& original, std::int64_t length, const RawRsaKey& key,
                             const SignOptions& options) {
    return SignInput(original, length, key, options, nullptr).layout;
}

std::vector<std::uint8_t> SignImage(std::span<const std::uint8_t> image, const RawRsaKey& key,
                                    const SignOptions& options) {
    MemorySource source(image);
    std::vector<std::uint8_t> result;
    // Room for the block as well, to spare a reallocation; the vector still grows if the block
    // needs more.
    result.reserve(image.size() + 1024);
    VectorSink sink(result);
    SignSourceTo(source, static_cast<std::int64_t>(image.size()), key, options, sink, "the image");

    // The finished bytes are verified from the start with the key's public half, content included,
    // before they are handed out.
    MemorySource check(result);
    const VerificationReport report =
        Examine(check, static_cast<std::int64_t>(result.size()), key.Public());
    if (!report.Verified()) {
        throw SigningError("the signed image does not verify: " + Reason(report));
    }
    return result;
}

SignResult SignFileToStream(const std::filesystem::path& input, std::ostream& out,
                            const RawRsaKey& key, const SignOptions& options) {
    FileSource source;
    OpenSigningInput(input, source);
    StreamSink sink(out);
    SignResult result;
    try {
        result = SignSourceTo(source, source.Length(), key, options, sink, "the output");
    } catch (const SigningError&) {
        // A failed copy arrives as a SigningError as well, since the digesting gives one status
        // for reading and copying; the stream's state tells the two apart.
        if (!out) throw OutputError("cannot write the output", sink.Error());
        throw;
    }
    errno = 0;
    // Bytes still in the stream's buffer may fail only now, so success is not reported before the
    // flush.
    out.flush();
    if (!out)
        throw OutputError("cannot write the output", sink.Error() != 0 ? sink.Error() : errno);
    return result;
}

// What a FileSigning keeps between its calls. The sources are chained: `plan.signedFile` reads
// through `original`, which reads through `opened`, so they are declared in that order and
// destroyed in reverse. Being on the heap, they keep their addresses.
struct FileSigning::State {
    State(const RawRsaKey& key, const SignOptions& options) : key(key), options(options) {}
    // A reference, so the caller's key must outlive the FileSigning. The options are copied, but a
    // digest engine they point to must live on as well.
    const RawRsaKey& key;
    SignOptions options;
    std::filesystem::path output;
    // Closed before the signed copy moves over the input: Windows refuses to replace a file
    // that is still open without delete sharing.
    std::optional<FileSource> opened;
    std::unique_ptr<OutputFile> out;
    SplicedSource original;
    SignResult taken;
    SigningPlan plan;
};

FileSigning::FileSigning(const std::filesystem::path& input, const std::filesystem::path& output,
                         const RawRsaKey& key, const SignOptions& options)
    : state_(std::make_unique<State>(key, options)) {
    // Does what can be refused without reading the whole content: opening the input, creating the
    // output, cutting an old block and checking the planned one. A throw here comes before any
    // content is copied.
    State& state = *state_;
    state.output = output;
    FileSource& source = state.opened.emplace();
    OpenSigningInput(input, source);
    state.out = OutputFile::Create(output, input, source, options.force);
    TakeInput(source, source.Length(), options, state.original, state.taken);
    PlanSigning(state.original, state.original.Length(), options, state.plan);
}

FileSigning::~FileSigning() = default;

// The job for an outside digester, with the same settings as DigestPlanned, so either way gives
// the same record. The pointers lead into the state: they hold while this object lives, and the
// file can be read until Finish closes the input.
ManyFileDigests::Content FileSigning::Content() {
    SigningPlan& plan = state_->plan;
    ManyFileDigests::Content content;
    content.file = &plan.signedFile;
    content.ranges = &plan.report.ranges;
    content.fileLength = plan.signedFileLength;
    content.copy = state_->out.get();
    content.copyEnd = static_cast<std::uint64_t>(plan.length);
    content.headDigest = true;
    return content;
}

// Takes the place of digesting through Content(). One of the two is to run, once, before Finish: a
// second run would write the input to the output again.
Status FileSigning::DigestAlone(DigestRecord& computed) {
    return DigestPlanned(state_->plan, state_->options, state_->out.get(), computed);
}

// Call it once, after the content has been digested and copied: it appends the block behind that
// copy, then closes the input and commits the output.
SignResult FileSigning::Finish(const Status& digested, const DigestRecord& computed) {
    State& state = *state_;
    SignResult result;
    try {
        const BlockLayout layout = SealSigning(state.plan, digested, computed, state.key);
        const std::vector<std::uint8_t> tail = EncodeBlock(layout);
        if (!state.out->Write(tail.data(), tail.size())) {
            throw SigningError("cannot write " + state.output.string());
        }
    } catch (const SigningError&) {
        // The output's own account of a failed write says more than the SigningError that came of
        // it, so it wins; other errors pass through unchanged.
        if (const std::string reason = state.out->WriteFailure(); !reason.empty()) {
            throw OutputError(state.output.string() + ": cannot write: " + reason);
        }
        throw;
    }
    result.signedLength = state.plan.report.signedLength;
    result.fileLength = static_cast<std::uint64_t>(state.plan.signedFileLength);
    result.replacedBlock = state.taken.replacedBlock;
    result.removedCertificateTable = state.taken.removedCertificateTable;
    // The plan's sources read through this file, so nothing may be read from them after this
    // point.
    state.opened.reset();
    result.notes = state.out->Notes();
    // Commit comes after the block is written, so a throw above leaves the output uncommitted. Its
    // notes go behind the earlier ones.
    for (std::string& note : state.out->Commit()) result.notes.push_back(std::move(note));
    result.written = state.out->Written();
    return result;
}

SignResult SignFile(const std::filesystem::path& input, const std::filesystem::path& output,
                    const RawRsaKey& key, const SignOptions& options) {
    FileSigning signing(input, output, key, options);
    DigestRecord computed;
    // The status goes on to Finish, which throws for a failed read or copy.
    const Status digested = signing.DigestAlone(computed);
    return signing.Finish(digested, computed);
}

}  // namespace QLSign
