#include "Signer.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "BlockFormat.h"
#include "ContentDigest.h"
#include "ExcludedRanges.h"
#include "ExecutableRanges.h"
#include "FileSource.h"
#include "FindSignatureBlock.h"
#include "OpenedBlock.h"
#include "Verifier.h"

namespace QLSign {
namespace {

// The file as it will be once signed: the original followed by the block, without writing it.
class AppendedSource final : public ByteSource {
  public:
    AppendedSource(ByteSource& head, std::int64_t headLength, std::span<const std::uint8_t> tail)
        : head_(head), headLength_(headLength), tail_(tail) {}

    bool Read(std::uint8_t* buffer, std::size_t count, std::size_t& delivered) override {
        delivered = 0;
        if (position_ < headLength_) {
            const auto ask =
                static_cast<std::size_t>(std::min<std::int64_t>(count, headLength_ - position_));
            std::size_t got = 0;
            if (!head_.SeekTo(position_) || !head_.Read(buffer, ask, got)) return false;
            delivered += got;
            position_ += static_cast<std::int64_t>(got);
            if (got < ask) return true;
        }
        const std::int64_t inTail = position_ - headLength_;
        if (delivered < count && inTail < static_cast<std::int64_t>(tail_.size())) {
            const auto take = std::min<std::size_t>(
                count - delivered, tail_.size() - static_cast<std::size_t>(inTail));
            std::copy_n(tail_.begin() + inTail, take, buffer + delivered);
            delivered += take;
            position_ += static_cast<std::int64_t>(take);
        }
        return true;
    }

  protected:
    bool DoSeek(std::int64_t position) override {
        position_ = position;
        return true;
    }

  private:
    ByteSource& head_;
    std::int64_t headLength_;
    std::span<const std::uint8_t> tail_;
    std::int64_t position_ = 0;
};

const std::array<std::uint8_t, Format::kSignatureSize> kPlaceholder{};

std::string Reason(ErrorCode code) {
    return "QLSign error code " + std::to_string(code);
}

}  // namespace

BlockLayout PrepareSignature(ByteSource& original, std::int64_t length, const PrivateKey& key,
                             const SignOptions& options) {
    if (options.preGap > Format::kMaxGap || options.postGap.value_or(0) > Format::kMaxGap) {
        throw SigningError("gaps are at most " + std::to_string(Format::kMaxGap) + " bytes");
    }
    std::uint32_t postGap = options.postGap.value_or(0);
    BlockLayout layout = StandardLayout(options.form, options.preGap, postGap, kPlaceholder);
    std::vector<std::uint8_t> tail = EncodeBlock(layout);

    ExcludedRanges ranges;
    {
        AppendedSource signedFile(original, length, tail);
        if (ProbeExecutableRanges(signedFile, ranges) != kNoError) {
            throw SigningError(
                "the file starts with \"MZ\" but its executable header cannot be read");
        }
    }
    const bool executable = !ranges.empty();
    const bool hasCertificateTable = std::any_of(
        ranges.begin(), ranges.end(),
        [](const ExcludedRange& r) { return r.kind == ExcludedRange::Kind::CertificateTable; });
    if (hasCertificateTable && !options.allowCertificateTable) {
        throw SigningError(
            "the executable already has a certificate table (an Authenticode signature); sign it "
            "with "
            "qlsign before Authenticode signing");
    }
    if (executable && !options.postGap) {
        postGap = static_cast<std::uint32_t>(
            (8 - (length + static_cast<std::int64_t>(tail.size())) % 8) % 8);
        layout = StandardLayout(options.form, options.preGap, postGap, kPlaceholder);
        tail = EncodeBlock(layout);
    }

    const std::int64_t signedFileLength = length + static_cast<std::int64_t>(tail.size());
    if (signedFileLength > kMaxFilePosition)
        throw SigningError("the file is too large to be signed");

    AppendedSource signedFile(original, length, tail);
    if (ProbeExecutableRanges(signedFile, ranges) != kNoError) {
        throw SigningError("the executable header cannot be read");
    }
    SignatureBlock block;
    std::uint64_t blockTotal = 0;
    ErrorCode code = FindSignatureBlock(signedFile, signedFileLength, block, blockTotal);
    if (code == kNoError) code = AddBlockRange(ranges, signedFileLength, block, blockTotal);
    if (code == kNoError) code = CheckExcludedRanges(ranges, signedFileLength);
    if (code != kNoError) {
        throw SigningError("the signed file's excluded ranges would not be accepted (" +
                           Reason(code) + "); is the executable header damaged?");
    }

    DigestRecord digests;
    code = ComputeContentDigests(signedFile, ranges, signedFileLength, digests);
    if (code != kNoError) throw SigningError("cannot read the file (" + Reason(code) + ")");
    std::copy(Format::kTagWord.begin(), Format::kTagWord.end(), digests.tag.begin());

    const auto signature = key.Apply(BuildOpenedBlock(digests));
    layout.data.assign(signature.begin(), signature.end());
    return layout;
}

std::vector<std::uint8_t> SignImage(std::span<const std::uint8_t> image, const PrivateKey& key,
                                    const SignOptions& options) {
    MemorySource source(image);
    const std::vector<std::uint8_t> tail = EncodeBlock(
        PrepareSignature(source, static_cast<std::int64_t>(image.size()), key, options));
    std::vector<std::uint8_t> result(image.begin(), image.end());
    result.insert(result.end(), tail.begin(), tail.end());

    MemorySource check(result);
    if (ErrorCode code =
            VerifySource(check, static_cast<std::int64_t>(result.size()), key.Public())) {
        throw SigningError("the signed image does not verify (" + Reason(code) + ")");
    }
    return result;
}

void SignFile(const std::filesystem::path& input, const std::filesystem::path& output,
              const PrivateKey& key, const SignOptions& options) {
    namespace fs = std::filesystem;
    // Closed before the signed copy moves over the input: Windows refuses to replace a file that
    // is still open without delete sharing.
    std::optional<FileSource> opened;
    FileSource& source = opened.emplace();
    if (ErrorCode code = source.Open(input)) {
        throw SigningError("cannot open " + input.string() + " (" +
                           (code == kFileMissing ? std::string("no such file")
                                                 : std::string("not a readable file")) +
                           ")");
    }
    const std::vector<std::uint8_t> tail =
        EncodeBlock(PrepareSignature(source, source.Length(), key, options));

    const fs::path directory = output.has_parent_path() ? output.parent_path() : fs::path(".");
    const fs::path temporary = directory / ("." + output.filename().string() + ".qlsign-" +
                                            std::to_string(std::random_device{}()));
    try {
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (!out) throw SigningError("cannot create " + temporary.string());
            std::vector<std::uint8_t> chunk(1 << 20);
            if (!source.SeekTo(0)) throw SigningError("cannot read " + input.string());
            for (std::int64_t left = source.Length(); left > 0;) {
                const auto size =
                    static_cast<std::size_t>(std::min<std::int64_t>(left, chunk.size()));
                if (!source.ReadExactly(chunk.data(), size))
                    throw SigningError("cannot read " + input.string());
                out.write(reinterpret_cast<const char*>(chunk.data()),
                          static_cast<std::streamsize>(size));
                left -= static_cast<std::int64_t>(size);
            }
            out.write(reinterpret_cast<const char*>(tail.data()),
                      static_cast<std::streamsize>(tail.size()));
            out.close();
            if (!out) throw SigningError("cannot write " + temporary.string());
        }
        fs::permissions(temporary, fs::status(input).permissions());
        if (ErrorCode code = VerifyFile(temporary, key.Public())) {
            throw SigningError("the signed file does not verify (" + Reason(code) + ")");
        }
        opened.reset();
        fs::rename(temporary, output);
    } catch (...) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        throw;
    }
}

}  // namespace QLSign
