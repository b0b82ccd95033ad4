#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "ByteSource.h"

namespace QLSign {

// A file put together from pieces, without writing it: ranges of another source and bytes in
// memory, one after the other. The signer reads the file it is about to write through one:
// the input, less an old block it replaces, followed by the new block.
class SplicedSource final : public ByteSource {
  public:
    void AppendRange(ByteSource& source, std::int64_t from, std::int64_t length) {
        if (length > 0) pieces_.push_back({&source, from, length, {}});
    }
    // The caller keeps the bytes alive.
    void AppendBytes(std::span<const std::uint8_t> bytes) {
        if (!bytes.empty()) {
            pieces_.push_back({nullptr, 0, static_cast<std::int64_t>(bytes.size()), bytes});
        }
    }
    std::int64_t Length() const {
        std::int64_t total = 0;
        for (const Piece& piece : pieces_) total += piece.length;
        return total;
    }

    bool Read(std::uint8_t* buffer, std::size_t count, std::size_t& delivered) override {
        delivered = 0;
        std::int64_t pieceStart = 0;
        for (const Piece& piece : pieces_) {
            const std::int64_t pieceEnd = pieceStart + piece.length;
            if (delivered < count && position_ < pieceEnd) {
                const std::int64_t inPiece = position_ - pieceStart;
                const auto take = static_cast<std::size_t>(std::min<std::int64_t>(
                    static_cast<std::int64_t>(count - delivered), piece.length - inPiece));
                if (piece.source != nullptr) {
                    if (!piece.source->SeekTo(piece.from + inPiece) ||
                        !piece.source->ReadExactly(buffer + delivered, take)) {
                        return false;
                    }
                } else {
                    std::copy_n(piece.bytes.begin() + inPiece, take, buffer + delivered);
                }
                delivered += take;
                position_ += static_cast<std::int64_t>(take);
            }
            pieceStart = pieceEnd;
        }
        return true;
    }

  protected:
    bool DoSeek(std::int64_t position) override {
        position_ = position;
        return true;
    }

  private:
    struct Piece {
        ByteSource* source;  // null: `bytes`
        std::int64_t from;
        std::int64_t length;
        std::span<const std::uint8_t> bytes;
    };
    std::vector<Piece> pieces_;
    std::int64_t position_ = 0;
};

}  // namespace QLSign
