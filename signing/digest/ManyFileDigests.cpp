/*
 * Reads many files chunk by chunk and digests them side by side, one file to a lane. RunLanes
 * alternates between feeding hungry lanes from their files and letting the lanes work on what they
 * were fed, then finishes the last few files one after another. ReadNext does the reading for a
 * lane and passes the bytes to SHA-256, the head digest and the copy, leaving MD5 to its caller.
 * End and Fail clear the lane's busy flag before they report the file, so the lane can take
 * another.
 */
#include "ManyFileDigests.h"

#include <algorithm>

#include "BlockFormat.h"
#include "ExcludedRanges.h"

namespace QLSign {

namespace {

constexpr Status kCannotRewind{kMissingInput, "the file cannot be rewound"};
constexpr Status kCutShort{kReadFailed, "the signed content cannot be read in full"};
constexpr Status kNotCopied{kReadFailed, "the copy of the file could not be written"};

}  // namespace

struct ManyFileDigests::Lane {
    Lane() : buffer(std::make_unique_for_overwrite<std::uint8_t[]>(kLaneChunk)) {}

    bool busy = false;
    // The file's number in the order `next` gave it, for `done`; not the lane's own number.
    std::size_t index = 0;
    Content content;
    std::vector<ContentPiece> pieces;
    std::size_t piece = 0;
    std::uint64_t position = 0;  // where the file's next read starts
    ContentDigests sha256;       // only its SHA-256 half is fed
    ContentDigests head;         // only its MD5 half, with the signed bytes among the first 4096
    bool copied = true;          // every write to the copy so far succeeded
    std::unique_ptr<std::uint8_t[]> buffer;
};

ManyFileDigests::ManyFileDigests(Md5Path path) : lanes_(path) {
    for (std::size_t i = 0; i < Md5Lanes::kLanes; ++i) lane_.push_back(std::make_unique<Lane>());
}

ManyFileDigests::~ManyFileDigests() = default;

// Here `index` is the lane and `order` the file's number. On false the file has already been
// reported and the lane is free.
bool ManyFileDigests::Start(std::size_t index, const Content& content, std::size_t order,
                            const Done& done) {
    const auto length = static_cast<std::uint64_t>(content.fileLength);
    const std::uint64_t copyEnd = content.copy != nullptr ? content.copyEnd : 0;
    std::vector<ContentPiece> pieces = PlanContentPieces(*content.ranges, length, copyEnd);
    std::uint64_t bytes = 0;
    for (const ContentPiece& piece : pieces) bytes += piece.digest ? piece.to - piece.from : 0;
    // Only digested bytes count, not excluded ones read for the copy: 255 bytes go alone, 256 take
    // a lane.
    if (bytes < kFewestLaneBytes) {
        DigestRecord computed;
        const Status status =
            ComputeContentDigests(*content.file, *content.ranges, content.fileLength, computed,
                                  {&alone_, content.copy, copyEnd, content.headDigest});
        done(order, status, computed);
        return false;
    }
    if (!content.file->SeekTo(0)) {
        done(order, kCannotRewind, {});
        return false;
    }
    Lane& lane = *lane_[index];
    lane.busy = true;
    lane.index = order;
    lane.content = content;
    lane.pieces = std::move(pieces);
    lane.piece = 0;
    lane.position = 0;
    lane.copied = true;
    lanes_.Start(index);
    // This first refill may already end or fail the file, hence the result is read from `busy`
    // afterwards.
    Refill(index, done);
    return lane.busy;
}

bool ManyFileDigests::ReadNext(Lane& lane, std::size_t& size, bool& digest) {
    const ContentPiece& piece = lane.pieces[lane.piece];
    // Pieces come in file order: a read position short of the piece is the end of the one
    // before.
    if (lane.position < piece.from) {
        if (!lane.content.file->SeekTo(static_cast<std::int64_t>(piece.from))) return false;
        lane.position = piece.from;
    }
    // A piece of 100000 bytes takes two reads, 65536 and then 34464, and the second moves `piece`
    // on.
    size = static_cast<std::size_t>(std::min<std::uint64_t>(piece.to - lane.position, kLaneChunk));
    const std::uint8_t* data = lane.buffer.get();
    if (!lane.content.file->ReadExactly(lane.buffer.get(), size)) return false;
    digest = piece.digest;
    // The copy is written from the buffer that the lane then digests, before anything can
    // change it.
    const Content& content = lane.content;
    // After one failed write nothing more is written, but reading goes on and End reports the
    // failure. With copyEnd 70000, a chunk of 10000 bytes at 65536 has its first 4464 written.
    if (content.copy != nullptr && lane.position < content.copyEnd && lane.copied) {
        lane.copied = content.copy->Write(data, static_cast<std::size_t>(std::min<std::uint64_t>(
                                                    size, content.copyEnd - lane.position)));
    }
    if (digest) {
        lane.sha256.UpdateSha256(data, size);
        if (content.headDigest && lane.position < Format::kHeadSize) {
            lane.head.UpdateMd5(data, static_cast<std::size_t>(std::min<std::uint64_t>(
                                          size, Format::kHeadSize - lane.position)));
        }
    }
    lane.position += size;
    if (lane.position == piece.to) ++lane.piece;
    return true;
}

void ManyFileDigests::Refill(std::size_t index, const Done& done) {
    Lane& lane = *lane_[index];
    // A piece may be shorter than a block: the lane then takes the next one at once.
    while (lanes_.Hungry(index)) {
        if (lane.piece == lane.pieces.size()) {
            End(index, lanes_.TakeOut(index), done);
            return;
        }
        std::size_t size = 0;
        bool digest = false;
        if (!ReadNext(lane, size, digest)) {
            Fail(index, done);
            return;
        }
        // Excluded bytes, read only for the copy, leave the lane hungry.
        if (digest) lanes_.Feed(index, lane.buffer.get(), size);
    }
}

void ManyFileDigests::FinishAlone(std::size_t index, const Done& done) {
    Lane& lane = *lane_[index];
    // Taken out before the first ReadNext, which overwrites the buffer the lane was last fed from.
    // The stream carries the MD5 on from there.
    Md5Stream stream = lanes_.TakeOut(index);
    while (lane.piece < lane.pieces.size()) {
        std::size_t size = 0;
        bool digest = false;
        if (!ReadNext(lane, size, digest)) {
            Fail(index, done);
            return;
        }
        if (digest) stream.Update(lane.buffer.get(), size);
    }
    End(index, stream, done);
}

void ManyFileDigests::End(std::size_t index, Md5Stream stream, const Done& done) {
    Lane& lane = *lane_[index];
    DigestRecord computed;
    // Finish fills contentMd5 too, from an MD5 half that was never fed, so the real value must be
    // stored after this call. The head digest gets its own record for the same reason.
    lane.sha256.Finish(computed);
    DigestRecord head;
    lane.head.Finish(head);
    if (lane.content.headDigest) computed.headMd5 = head.contentMd5;
    computed.contentMd5 = stream.Finish();
    computed.signedLength = SignedLength(*lane.content.ranges, lane.content.fileLength);
    // Cleared before `done`, so that if `done` throws, Run does not clean up this lane a second
    // time.
    lane.busy = false;
    if (!lane.copied) {
        done(lane.index, kNotCopied, {});
        return;
    }
    done(lane.index, kNoError, computed);
}

void ManyFileDigests::Fail(std::size_t index, const Done& done) {
    Lane& lane = *lane_[index];
    // Refill fails with the file still in its lane, FinishAlone after taking it out.
    if (lanes_.Busy(index)) lanes_.TakeOut(index);
    DigestRecord discarded;
    lane.sha256.Finish(discarded);  // starts them afresh for the next file
    lane.head.Finish(discarded);
    lane.busy = false;
    done(lane.index, kCutShort, {});
}

void ManyFileDigests::Run(const Next& next, const Done& done) {
    try {
        RunLanes(next, done);
    } catch (...) {
        // A callback threw: the files under way are the caller's no more, and the engine
        // must start the next Run empty.
        for (std::size_t index = 0; index < Md5Lanes::kLanes; ++index) {
            if (!lane_[index]->busy) continue;
            lanes_.Drop(index);
            DigestRecord discarded;
            lane_[index]->sha256.Finish(discarded);
            lane_[index]->head.Finish(discarded);
            lane_[index]->busy = false;
        }
        throw;
    }
}

void ManyFileDigests::RunLanes(const Next& next, const Done& done) {
    std::size_t handedOut = 0;
    bool more = true;
    for (;;) {
        std::size_t busy = 0;
        for (std::size_t index = 0; index < Md5Lanes::kLanes; ++index) {
            if (lane_[index]->busy) Refill(index, done);
            // Start may finish a short or unreadable file at once, so the same lane is offered
            // files until one stays. While `more` holds, every lane therefore leaves this loop
            // busy.
            while (!lane_[index]->busy && more) {
                Content content;
                if (!next(content)) {
                    more = false;
                    break;
                }
                Start(index, content, handedOut++, done);
            }
            if (lane_[index]->busy) ++busy;
        }
        // With three lanes busy the rest is finished singly, with four the lanes run on. Zero busy
        // lanes also end here, which covers a run without files.
        if (!more && busy < kFewestLanes) {
            for (std::size_t index = 0; index < Md5Lanes::kLanes; ++index) {
                if (lane_[index]->busy) FinishAlone(index, done);
            }
            return;
        }
        lanes_.Run();
    }
}

}  // namespace QLSign
