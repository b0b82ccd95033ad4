/*
 * Finds the signature entry of a parsed block and fetches its 256 bytes from the file.
 * SelectSignatureEntry comes first: ReadSignature takes the entry it picked and does not look at
 * its kind or letter again.
 */
#include "SignatureData.h"

#include <algorithm>

#include "HexDigits.h"

namespace QLSign {
namespace {

constexpr Status kSignatureCutShort{kReadFailed,
                                    "the signature data runs past the end of the file"};

}  // namespace

// On success `entry` points into `block.entries`, so the block must outlive it and its table stay
// unchanged; on failure it is null.
Status SelectSignatureEntry(const SignatureBlock& block, const SignatureEntry*& entry) {
    entry = nullptr;
    if (block.entries.empty()) return {kMissingInput, "the entry table is empty"};
    const auto found =
        std::find_if(block.entries.begin(), block.entries.end(),
                     [](const SignatureEntry& e) { return e.kind == kSignatureEntryKind; });
    if (found == block.entries.end()) {
        return {kNoSignatureEntry, "no entry of kind 3 (a signature) in the entry table"};
    }
    if (found->entryLetter != 'P') return {kMalformed, "the signature entry's letter is not \"P\""};
    entry = &*found;
    return kNoError;
}

Status ReadSignature(ByteSource& file, std::int64_t fileLength, const SignatureBlock& block,
                     std::uint64_t blockTotal, const SignatureEntry& entry, Signature& signature) {
    if (entry.dataLength != Format::kSignatureSize) {
        return {kMalformed, "the signature entry's data is not 256 bytes long"};
    }
    // `blockTotal` counts back from the end of the file, `dataOffset` forward from the block's
    // start: in a file of 10000 bytes, a blockTotal of 1000 and a dataOffset of 100 lead to
    // position 9100.
    const std::int64_t blockStart = fileLength - static_cast<std::int64_t>(blockTotal);
    if (!file.SeekTo(blockStart + entry.dataOffset)) {
        return {kOutOfResources, "the signature entry's dataOffset lies beyond any file position"};
    }
    if (block.formLetter == Format::kText.letter) {
        std::array<std::uint8_t, 2 * Format::kSignatureSize> text{};
        if (!file.ReadExactly(text.data(), text.size())) return kSignatureCutShort;
        for (std::size_t i = 0; i < signature.size(); ++i) {
            // Byte i comes from characters 2i and 2i + 1, so byte 3 is read from characters 6 and
            // 7.
            signature[i] = static_cast<std::uint8_t>(ParseHex(text.data() + 2 * i, 2));
        }
    } else if (!file.ReadExactly(signature.data(), signature.size())) {
        return kSignatureCutShort;
    }
    return kNoError;
}

}  // namespace QLSign
