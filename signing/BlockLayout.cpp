/*
 * Lays out a signature block and turns it into bytes. StandardLayout works out the offsets and
 * lengths of a block whose single entry holds a 256-byte signature; EncodeBlock then writes a
 * layout's fields in their fixed order through Writer, which renders them in the binary or the
 * text form. EncodeBlock takes the stored offsets, lengths and entry count as they are and
 * recomputes none, so they describe the bytes only as well as the layout does.
 */
#include "BlockLayout.h"

#include "BlockFormat.h"

namespace QLSign {
namespace {

class Writer {
  public:
    Writer(const BlockLayout& layout, std::vector<std::uint8_t>& out)
        : text_(layout.form == BlockForm::Text),
          digits_(layout.lowerCaseHex ? "0123456789abcdef" : "0123456789ABCDEF"),
          out_(out) {}

    // A number of `width` bytes: little-endian bytes, or 2 * width hex digits, high first.
    void Number(std::uint32_t value, int width) {
        if (text_) {
            // Width 1 uses shifts 4 and 0, so 3 becomes the digits "03".
            for (int shift = 8 * width - 4; shift >= 0; shift -= 4)
                out_.push_back(digits_[(value >> shift) & 0xF]);
        } else {
            // Low byte first: 338, which is 0x152, becomes 52 01 00 00 at width 4.
            for (int i = 0; i < width; ++i)
                out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    void Data(const std::vector<std::uint8_t>& bytes) {
        for (std::uint8_t b : bytes) {
            if (text_) {
                out_.push_back(digits_[b >> 4]);
                out_.push_back(digits_[b & 0xF]);
            } else {
                out_.push_back(b);
            }
        }
    }
    void Text(std::string_view s) { out_.insert(out_.end(), s.begin(), s.end()); }
    void Char(char c) { out_.push_back(static_cast<std::uint8_t>(c)); }
    // Reserved areas are twice as long in the text form.
    void Reserved(std::size_t binaryBytes) {
        // The filler is zero bytes in the text form too, not the digit '0'.
        out_.insert(out_.end(), text_ ? 2 * binaryBytes : binaryBytes, 0);
    }
    void Zeros(std::size_t count) { out_.insert(out_.end(), count, 0); }

  private:
    bool text_;
    const char* digits_;
    std::vector<std::uint8_t>& out_;
};

}  // namespace

BlockLayout StandardLayout(BlockForm form, std::uint32_t preGap, std::uint32_t postGap,
                           std::span<const std::uint8_t, 256> signature) {
    const Format::FormSizes& sizes = form == BlockForm::Text ? Format::kText : Format::kBinary;
    const bool text = form == BlockForm::Text;
    BlockLayout layout;
    layout.form = form;
    layout.formLetter = sizes.letter;
    layout.preGap = preGap;
    layout.postGap = postGap;
    layout.entryCount = 1;
    layout.data.assign(signature.begin(), signature.end());
    const auto dataSize =
        static_cast<std::uint32_t>(text ? 2 * signature.size() : signature.size());
    // Counted from the start marker, not from the gap before it: 39 + 20 = 59 in binary, 62 + 39 =
    // 101 in text.
    const auto dataOffset = static_cast<std::uint32_t>(sizes.header + sizes.entry);
    layout.entries.push_back(EntryLayout{3, 3, dataOffset, 3, dataSize, 'P'});
    // Where the end marker begins, again from the start marker: 59 + 256 + 12 + 11 = 338 in
    // binary, 101 + 512 + 24 + 21 = 658 in text.
    layout.endOffset =
        static_cast<std::uint32_t>(dataOffset + dataSize + sizes.reserved + sizes.trailer);
    // The whole encoded length, both gaps and the end marker included: 354 bytes for a binary
    // block without gaps.
    layout.rangeLength =
        static_cast<std::uint32_t>(preGap + layout.endOffset + Format::kMarkerSize + postGap);
    return layout;
}

std::vector<std::uint8_t> EncodeBlock(const BlockLayout& layout) {
    std::vector<std::uint8_t> out;
    Writer w(layout, out);
    w.Zeros(layout.preGap);
    w.Text(Format::kStartMarker);
    w.Number(layout.tag1, 1);
    w.Number(layout.preGap, 4);
    w.Number(layout.tag2, 1);
    w.Number(layout.rangeLength, 4);
    w.Number(layout.entryCount, 1);
    w.Reserved(12);
    for (const EntryLayout& e : layout.entries) {
        w.Number(e.kind, 1);
        w.Number(e.tag1, 1);
        w.Number(e.dataOffset, 4);
        w.Number(e.tag2, 1);
        w.Number(e.dataLength, 4);
        w.Char(e.entryLetter);
        w.Reserved(8);
    }
    w.Data(layout.data);
    // StandardLayout's endOffset and rangeLength do not count this filler.
    w.Zeros(layout.fillerAfterData);
    w.Reserved(12);
    w.Number(layout.endOffset, 4);
    w.Number(layout.tag3, 1);
    w.Number(layout.postGap, 4);
    w.Number(layout.tag4, 1);
    w.Char(layout.formLetter);
    w.Text(Format::kEndMarker);
    w.Zeros(layout.postGap);
    return out;
}

}  // namespace QLSign
