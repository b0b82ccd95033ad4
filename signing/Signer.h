#pragma once

// Signing: appends a QLSign block to a file. The signer reads its input once, through the same
// pass as the verifier (FilePass.h), over the file as it will be once signed: that pass checks
// the block about to be written the way the verifier will, digests the content and copies the
// input to the output at the same time.
//
//   SignFile(input, output, key, options)      in place (output == input) or to another file,
//                                              as OutputFile.h writes it: a regular file through
//                                              a temporary file, flushed and put in its place,
//                                              keeping an in-place file's owner, mode and
//                                              attributes; a FIFO or device written through; a
//                                              symbolic link that may be followed is, its target
//                                              signed, and the link stays
//   SignFileToStream(input, out, key, options) the signed file written to a stream (stdout)
//   (both open the input as SigningInput.h does: no other user's link followed, no FIFO or
//   device opened)
//   SignImage(image, key, options)             a file image in memory, checked by verifying it
//
// A file that already carries a block is refused unless options.replace is set.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "BlockLayout.h"
#include "ByteSource.h"
#include "ContentDigest.h"
#include "KeyFiles.h"
#include "ManyFileDigests.h"
#include "TwoThreadDigests.h"

namespace QLSign {

// Why a file could not be signed, described for the person running the tool.
class SigningError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Why the output could not be written; the message names the output as the user gave it.
// `systemError` is the system's error number where one caused it, else 0.
class OutputError : public SigningError {
  public:
    explicit OutputError(const std::string& what, int systemError = 0)
        : SigningError(what), systemError(systemError) {}
    int systemError;
};

// Why the file to be signed could not be opened; the message names it as the user gave it (or
// the link on its way that was not followed) and gives the reason.
class InputError : public SigningError {
  public:
    using SigningError::SigningError;
};

// The file already carries a block and options.replace is not set.
class AlreadySignedError : public SigningError {
  public:
    using SigningError::SigningError;
};

struct SignOptions {
    BlockForm form = BlockForm::Binary;
    std::uint32_t preGap = 0;
    // Unset: 0, or for a Windows executable whatever makes the signed file's length a multiple
    // of 8, where Authenticode tools start their certificate table; padding in front of the
    // table would otherwise fall into the signed content.
    std::optional<std::uint32_t> postGap;
    // A file that already carries a certificate table is refused: its Authenticode signature
    // would no longer match once a block follows it. Tests set this to build such files.
    bool allowCertificateTable = false;
    // A file that already carries a block is refused unless this is set. Then the old block,
    // its gaps included, is removed first, and with it a certificate table that follows it:
    // that Authenticode signature covered the old block and no longer matches either way.
    bool replace = false;
    // A file with other hard links is refused in place unless this is set; then its name gets
    // the signed file and the other links keep the old contents.
    bool force = false;
    // The engine that digests and copies the content; null: a TwoThreadDigests for the call.
    DigestEngine* digests = nullptr;
};

struct SignResult {
    bool replacedBlock = false;            // an old block was removed
    bool removedCertificateTable = false;  // and the Authenticode certificate table after it
    std::uint64_t signedLength = 0;        // the signed content's length
    std::uint64_t fileLength = 0;          // the signed file's length
    std::filesystem::path written;         // the file that now holds the result; empty for a stream
    std::vector<std::string> notes;        // what the user should be told (links, owner)
};

SignResult SignFile(const std::filesystem::path& input, const std::filesystem::path& output,
                    const RawRsaKey& key, const SignOptions& options);

SignResult SignFileToStream(const std::filesystem::path& input, std::ostream& out,
                            const RawRsaKey& key, const SignOptions& options);

// SignFile in steps, so that a batch can digest the contents of many files together
// (ManyFileDigests) between the first step and the last: the same checks, the same output and
// the same messages, the output written from the very bytes that were digested.
class FileSigning {
  public:
    // Opens `input`, creates the output as SignFile does and plans the block; throws what
    // SignFile throws.
    FileSigning(const std::filesystem::path& input, const std::filesystem::path& output,
                const RawRsaKey& key, const SignOptions& options);
    // An output not yet put in place is removed.
    ~FileSigning();
    FileSigning(const FileSigning&) = delete;
    FileSigning& operator=(const FileSigning&) = delete;

    // What to digest: the file as it will be, its input copied to the output as it is read, and
    // the head digest asked for. Valid until Finish or destruction.
    ManyFileDigests::Content Content();
    // Digests Content on its own instead, through options.digests (or a TwoThreadDigests).
    Status DigestAlone(DigestRecord& computed);
    // Signs what was digested (`digested` the digest pass's status), writes the block and puts
    // the output in place; throws what SignFile throws.
    SignResult Finish(const Status& digested, const DigestRecord& computed);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Returns `image` with a signature block appended. Checks the result with the key's public half.
std::vector<std::uint8_t> SignImage(std::span<const std::uint8_t> image, const RawRsaKey& key,
                                    const SignOptions& options);

// The block that signing `original` would append (of `length` bytes), with its signature,
// for tests that change a block's fields after signing. Reads the input once.
BlockLayout PrepareSignature(ByteSource& original, std::int64_t length, const RawRsaKey& key,
                             const SignOptions& options);

}  // namespace QLSign
