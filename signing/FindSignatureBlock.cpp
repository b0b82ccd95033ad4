/*
 * Locates a signature block from the end of the file and turns its bytes into a SignatureBlock, in
 * two reads that share one buffer. The first read takes the tail of the file, where the last end
 * marker and the trailer in front of it give the form and endOffset. The second starts at the
 * block start that endOffset implies and supplies the header and entry table. The trailer
 * therefore has to be parsed first, and nothing may point into the buffer across the second read.
 * Only layout is judged here; no signature is opened.
 */
#include "FindSignatureBlock.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "BlockFormat.h"
#include "HexDigits.h"
#include "LittleEndian.h"

namespace QLSign {
namespace {

// Position of the last end marker in `window`, or -1.
std::int64_t FindLastEndMarker(const std::vector<std::uint8_t>& window) {
    // A shorter window, an empty one included, would make the unsigned subtraction below wrap.
    if (window.size() < Format::kMarkerSize) return -1;
    // The test runs before the decrement, so the body sees the last possible position first and 0
    // last. With a window of exactly one marker, pos starts at 1 and only position 0 is compared.
    for (std::size_t pos = window.size() - Format::kMarkerSize + 1; pos-- > 0;) {
        if (std::memcmp(window.data() + pos, Format::kEndMarker.data(), Format::kMarkerSize) == 0) {
            return static_cast<std::int64_t>(pos);
        }
    }
    return -1;
}

void ParseBinaryTrailer(const std::uint8_t* t, SignatureBlock& block) {
    block.endOffset = ReadU32(t);
    block.tag3 = t[4];
    block.postGap = ReadU32(t + 5);
    block.tag4 = t[9];
    block.formLetter = static_cast<char>(t[10]);
}

// Same fields as the binary trailer with every number at two digits per byte: ten bytes become 20
// characters, and the form letter stays one, at index 20. A character that is no hex digit counts
// as 0 and is not reported.
void ParseTextTrailer(const std::uint8_t* t, SignatureBlock& block) {
    block.endOffset = ParseHex(t, 8);
    block.tag3 = static_cast<std::uint8_t>(ParseHex(t + 8, 2));
    block.postGap = ParseHex(t + 10, 8);
    block.tag4 = static_cast<std::uint8_t>(ParseHex(t + 18, 2));
    block.formLetter = static_cast<char>(t[20]);
}

// The fields start at 16, behind the start marker that the caller has already compared.
void ParseBinaryHeader(const std::uint8_t* h, SignatureBlock& block) {
    block.tag1 = h[16];
    block.preGap = ReadU32(h + 17);
    block.tag2 = h[21];
    block.rangeLength = ReadU32(h + 22);
    block.entryCount = h[26];
}

void ParseTextHeader(const std::uint8_t* h, SignatureBlock& block) {
    block.tag1 = static_cast<std::uint8_t>(ParseHex(h + 16, 2));
    block.preGap = ParseHex(h + 18, 8);
    block.tag2 = static_cast<std::uint8_t>(ParseHex(h + 26, 2));
    block.rangeLength = ParseHex(h + 28, 8);
    block.entryCount = static_cast<std::uint8_t>(ParseHex(h + 36, 2));
}

SignatureEntry ParseBinaryEntry(const std::uint8_t* e) {
    return {e[0], e[1], ReadU32(e + 2), e[6], ReadU32(e + 7), static_cast<char>(e[11])};
}

// The text form counts the data in hex characters, two per byte. An odd count is no length a
// signer writes: read as half of it, 00000201 would be a second spelling of 00000200, a byte of
// the block that could change while the file still verifies.
bool ParseTextEntry(const std::uint8_t* e, SignatureEntry& entry) {
    // For example, 00000200 is 512 characters, which gives a length of 256 bytes.
    const std::uint32_t characters = ParseHex(e + 14, 8);
    entry = {static_cast<std::uint8_t>(ParseHex(e, 2)),
             static_cast<std::uint8_t>(ParseHex(e + 2, 2)),
             ParseHex(e + 4, 8),
             static_cast<std::uint8_t>(ParseHex(e + 12, 2)),
             characters / 2,
             static_cast<char>(e[22])};
    return characters % 2 == 0;
}

}  // namespace

Status FindSignatureBlock(ByteSource& file, std::int64_t fileLength, SignatureBlock& block,
                          std::uint64_t& blockTotal) {
    // Both results are cleared first, so a failed call leaves nothing from an earlier one; after a
    // later failure the block may be partly filled.
    block = SignatureBlock{};
    blockTotal = 0;
    if (fileLength < 0) return {kReadFailed, "the file length is not valid"};
    const std::size_t windowSize = static_cast<std::size_t>(
        std::min<std::int64_t>(fileLength, static_cast<std::int64_t>(Format::kSearchWindow)));

    std::vector<std::uint8_t> window;
    try {
        window.assign(windowSize, 0);
    } catch (const std::bad_alloc&) {
        return {kOutOfResources, "out of memory for the search window"};
    }
    if (!file.SeekTo(fileLength - static_cast<std::int64_t>(windowSize)) ||
        !file.ReadExactly(window.data(), windowSize)) {
        return {kReadFailed, "the end of the file cannot be read"};
    }

    const std::int64_t marker = FindLastEndMarker(window);
    if (marker < 0) return {kNoBlock, "no end marker in the last 656536 bytes of the file"};
    // Has to come before end[-1] and the trailer are read, which would otherwise lie in front of
    // the buffer. The position counts from the window's start, not the file's.
    if (marker < static_cast<std::int64_t>(Format::kMinEndMarkerPosition)) {
        return {kMalformed, "the end marker leaves no room for a trailer in front of it"};
    }
    const std::uint8_t* end = window.data() + marker;

    const Format::FormSizes* form = nullptr;
    if (end[-1] == Format::kBinary.letter) {
        form = &Format::kBinary;
        ParseBinaryTrailer(end - form->trailer, block);
    } else if (end[-1] == Format::kText.letter) {
        form = &Format::kText;
        ParseTextTrailer(end - form->trailer, block);
    } else {
        return {kNoBlock, "the form letter before the end marker is neither \"B\" nor \"T\""};
    }
    // Copied now, because the second read overwrites the bytes that `end` points to.
    std::memcpy(block.endMarker.data(), end, Format::kMarkerSize);

    // endOffset comes from the file and may put the block start before the file start; the
    // seek then fails instead of wrapping.
    blockTotal = static_cast<std::uint64_t>(static_cast<std::int64_t>(windowSize) - marker) +
                 block.endOffset;
    std::size_t delivered = 0;
    // A read near the end of the file may deliver less than the window; zeros then follow instead
    // of stale bytes from the tail.
    std::fill(window.begin(), window.end(), 0);
    // With a window of 1000, the marker at 900 and endOffset 300, blockTotal is 100 + 300, so the
    // block starts 400 bytes before the end of the file.
    if (!file.SeekTo(fileLength - static_cast<std::int64_t>(blockTotal)) ||
        !file.Read(window.data(), windowSize, delivered)) {
        return {kReadFailed, "endOffset puts the block start outside the file"};
    }
    if (std::memcmp(window.data(), Format::kStartMarker.data(), Format::kMarkerSize) != 0) {
        return {kNoBlock, "no start marker where endOffset puts the block start"};
    }
    std::memcpy(block.startMarker.data(), window.data(), Format::kMarkerSize);

    const bool text = form == &Format::kText;
    if (text) {
        ParseTextHeader(window.data(), block);
    } else {
        ParseBinaryHeader(window.data(), block);
    }
    // A header or table that runs past what was read is not a block, whatever the rest says.
    const std::uint64_t tableEnd = form->header + std::uint64_t{block.entryCount} * form->entry;
    // Compared with what was delivered, not with the window size, since the zeros behind it would
    // parse as entries.
    if (tableEnd > delivered) {
        return {kMalformed, "the block's header or entry table runs past the end of the file"};
    }
    try {
        // The count is one byte, so at most 255 entries; zero is accepted and leaves the table
        // empty.
        block.entries.reserve(block.entryCount);
        for (std::size_t i = 0; i < block.entryCount; ++i) {
            const std::uint8_t* e = window.data() + form->header + i * form->entry;
            SignatureEntry entry{};
            if (!text) {
                entry = ParseBinaryEntry(e);
            } else if (!ParseTextEntry(e, entry)) {
                return {kMalformed, "a text-form dataLength counts an odd number of characters"};
            }
            block.entries.push_back(entry);
        }
    } catch (const std::bad_alloc&) {
        return {kOutOfResources, "out of memory for the entry table"};
    }

    if (block.postGap > Format::kMaxGap) return {kMalformed, "postGap exceeds 32 bytes"};
    if (block.preGap > Format::kMaxGap) return {kMalformed, "preGap exceeds 32 bytes"};
    return kNoError;
}

}  // namespace QLSign
