/*
 * Decides whether a PE image mapped in memory is still the one that a verified file gives, and
 * names the first place where it is not. Run reads the file and builds from it the bytes expected
 * at each RVA; further steps change these as the loader and runtime would and list what is to be
 * compared. Compare then reads the mapped image through MappedImage and checks it against that
 * list. With a resolver the image is judged as loaded and bound, and writable sections are mostly
 * left out; without one it is judged as mapped and relocated only, with all its sections. The
 * steps share the members of one Judgement and depend on their order. An empty string means that
 * no difference was found, and any other result is the reason for refusal.
 */
#include "ImageComparison.h"

#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <optional>
#include <vector>

namespace Quellon::Windows {
namespace {

// What a companion or a scanner can be; anything larger is refused rather than read.
constexpr std::uint64_t kMaxFileBytes = 512ull << 20;
// Bounds the memory taken for the expected image. It also keeps every RVA that passed InImage at
// or below 2^30, so a start plus a length that were checked together cannot wrap in 32 bits.
constexpr std::uint32_t kMaxImageBytes = 1u << 30;
// A file that declares more sections is refused as no PE image, before its section table is
// copied.
constexpr std::size_t kMaxSections = 96;
// Counts the terminator, so the longest name accepted has 4095 characters. Without a bound, a name
// that lacks its NUL would be searched for up to the end of the image.
constexpr std::size_t kMaxNameBytes = 4096;

// The longest result is "0x" with 16 digits and a terminator, 19 characters, so the buffer of 24
// holds any value.
std::wstring Hex(std::uint64_t value) {
    wchar_t text[24];
    // The size is given in characters, as swprintf expects, not in bytes.
    std::swprintf(text, sizeof text / sizeof text[0], L"0x%llx",
                  static_cast<unsigned long long>(value));
    return text;
}

// Converts byte by byte, without a code page. The result goes into messages only; the resolver is
// handed the original bytes.
std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// The name field has 8 bytes and no terminator when all are used, so the loop ends at the first
// NUL or at the end of the field. Besides messages, the result picks out .rdata and .CRT, so it
// must stay an exact copy.
std::wstring SectionName(const IMAGE_SECTION_HEADER& section) {
    std::wstring name;
    for (const BYTE c : section.Name) {
        if (c == 0) break;
        name += static_cast<wchar_t>(c);
    }
    return name;
}

// Reads exactly `count` bytes from `offset`, or fails. The offset travels in the OVERLAPPED
// structure, so the result does not depend on where the handle's file pointer stands.
bool ReadAt(HANDLE file, std::uint64_t offset, unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        // ReadFile takes a 32-bit count, so a larger request is made in pieces of at most 1 GiB.
        const DWORD ask = static_cast<DWORD>(count < (1u << 30) ? count : (1u << 30));
        DWORD got = 0;
        // A read that succeeds with no bytes means that the file ended early. It must count as
        // failure, since `count` would not shrink and the loop would not end.
        if (::ReadFile(file, bytes, ask, &got, &at) == 0 || got == 0) return false;
        bytes += got;
        offset += got;
        count -= got;
    }
    return true;
}

// Whether `length` bytes from `start` lie below `limit`. It subtracts instead of adding because a
// sum could wrap: start 2^64 - 1 with length 2 would add up to 1 and seem to fit. A length of zero
// fits even at the limit itself.
bool Fits(std::uint64_t start, std::uint64_t length, std::uint64_t limit) {
    return start <= limit && length <= limit - start;
}

// The headers of a PE file, as far as the comparison needs them.
struct Layout {
    bool wide = false;  // PE32+
    std::uint64_t imageBase = 0;
    std::uint32_t imageSize = 0;
    std::uint32_t headerSize = 0;
    std::uint32_t entryPoint = 0;
    // Serves as an offset in the file and as an RVA alike, because the headers are mapped from the
    // file's start to RVA 0.
    std::uint32_t imageBaseField = 0;  // where the image base lies in the headers
    // May be zero in a file; Build then makes no tails instead of dividing by it.
    std::uint32_t sectionAlignment = 0;
    // Entries past the count that the file declares stay zero, and a Size of zero makes each step
    // pass over the directory.
    IMAGE_DATA_DIRECTORY directories[IMAGE_NUMBEROF_DIRECTORY_ENTRIES]{};
    std::vector<IMAGE_SECTION_HEADER> sections;

    std::uint32_t PointerSize() const { return wide ? 8 : 4; }
};

// Fills `layout` and returns an empty string, or returns the reason and leaves `layout` partly
// filled. Structures are copied out with memcpy because the file may place them at unaligned
// offsets. For e_lfanew 0x80 the signature lies at 0x80, the file header at 0x84 and the optional
// header at 0x98.
std::wstring ParseLayout(const std::vector<unsigned char>& file, Layout& layout) {
    const std::wstring notPe = L"the verified file is not a PE image";
    if (file.size() < sizeof(IMAGE_DOS_HEADER)) return notPe;
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, file.data(), sizeof dos);
    // e_lfanew is signed, so a negative value is turned away before it becomes an unsigned offset.
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) return notPe;
    const std::size_t nt = static_cast<std::size_t>(dos.e_lfanew);
    // Covers everything up to and including the magic number, which is read below before the
    // declared size of the optional header is known to fit.
    if (!Fits(nt, sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER) + sizeof(WORD), file.size())) {
        return notPe;
    }
    DWORD signature;
    std::memcpy(&signature, file.data() + nt, sizeof signature);
    IMAGE_FILE_HEADER header;
    std::memcpy(&header, file.data() + nt + sizeof signature, sizeof header);
    const std::size_t optional = nt + sizeof signature + sizeof header;
    WORD magic;
    std::memcpy(&magic, file.data() + optional, sizeof magic);
    if (signature != IMAGE_NT_SIGNATURE || header.NumberOfSections > kMaxSections ||
        !Fits(optional, header.SizeOfOptionalHeader, file.size())) {
        return notPe;
    }
    DWORD directoryCount = 0;
    // The optional header of a 32-bit or a 64-bit image, whose fields differ only in width.
    const auto take = [&](auto fields) {
        // The whole structure with its 16 directory slots is required, 224 bytes for a 32-bit
        // image and 240 for a 64-bit one. The copy thus stays within the header that was found to
        // fit in the file, and a shorter header is refused.
        if (header.SizeOfOptionalHeader < sizeof fields) return false;
        std::memcpy(&fields, file.data() + optional, sizeof fields);
        layout.imageBase = fields.ImageBase;
        layout.imageSize = fields.SizeOfImage;
        layout.headerSize = fields.SizeOfHeaders;
        layout.entryPoint = fields.AddressOfEntryPoint;
        layout.sectionAlignment = fields.SectionAlignment;
        // With the optional header at 0x98, this gives 0xB0 for a 64-bit image and 0xB4 for a
        // 32-bit one.
        layout.imageBaseField =
            static_cast<std::uint32_t>(optional + offsetof(decltype(fields), ImageBase));
        // The file may claim any number of directories; the limit keeps the copy below inside both
        // arrays.
        directoryCount =
            std::min<DWORD>(fields.NumberOfRvaAndSizes, IMAGE_NUMBEROF_DIRECTORY_ENTRIES);
        std::memcpy(layout.directories, fields.DataDirectory,
                    directoryCount * sizeof(IMAGE_DATA_DIRECTORY));
        return true;
    };
    layout.wide = magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    if (!(magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC   ? take(IMAGE_OPTIONAL_HEADER32{})
          : magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC ? take(IMAGE_OPTIONAL_HEADER64{})
                                                   : false)) {
        return notPe;
    }
    // The section table follows the optional header at its declared size, which may exceed the
    // structure read above.
    const std::size_t table = optional + header.SizeOfOptionalHeader;
    const std::size_t count = header.NumberOfSections;
    // Later steps rely on these limits without testing again: Build copies headerSize bytes from
    // the file into the expected image, and the section table lies within the headers, so that it
    // is compared along with them.
    if (layout.imageSize > kMaxImageBytes || layout.headerSize > layout.imageSize ||
        layout.headerSize > file.size() ||
        !Fits(table, count * sizeof(IMAGE_SECTION_HEADER), layout.headerSize)) {
        return L"the verified file's headers do not describe an image that can be compared";
    }
    layout.sections.resize(count);
    std::memcpy(layout.sections.data(), file.data() + table, count * sizeof(IMAGE_SECTION_HEADER));
    return {};
}

// The bytes of a section that the loader maps: its virtual size, or its raw size when that is
// not given.
std::uint32_t MappedSize(const IMAGE_SECTION_HEADER& section) {
    // With a virtual size of 0x1234 and a raw size of 0x1400 this is 0x1234; the remaining bytes
    // of the file fall to the section's tail.
    return section.Misc.VirtualSize != 0 ? section.Misc.VirtualSize : section.SizeOfRawData;
}

// The file made into the image that the loader maps from it, and what the loader and the
// runtime then change, computed from the file alone; together with the list of what in the
// image is compared with it.
class Judgement {
  public:
    // Keeps a reference to the image and the resolver's pointer, so both must outlive this object.
    // The base is asked for once, and every address is computed from that one answer.
    Judgement(const MappedImage& image, const ImportResolver* loaded)
        : image_(image), loaded_(loaded), base_(image.Base()) {}

    // Serves one run per object: the steps append to the members and never clear them.
    std::wstring Run(HANDLE file);

  private:
    struct Range {
        std::uint32_t start;
        std::uint32_t length;
        std::wstring what;
    };
    // What lies between the end that the headers or a section declare and the end of its aligned
    // extent: the system maps more of the file there, or zeros, as it sees fit, so each byte
    // must be the file's (`file`, zero past the file's end) or zero. Whatever else it holds
    // would lie in the image's pages, executable ones included, and was never verified.
    struct Tail {
        // The RVA of the first byte past the declared size; file[i] belongs to the RVA start + i.
        std::uint32_t start;
        std::vector<unsigned char> file;
        std::wstring what;
    };
    // A word that the loader either has left as the file has it or has bound to a function.
    struct EitherWord {
        std::uint32_t rva;
        // Zero when the resolver found no function; then only the file's own value is accepted.
        std::uint64_t bound;
        std::wstring what;
    };

    // Build and the steps below each return an empty string to go on, or the reason that ends the
    // comparison.
    std::wstring Build(const std::vector<unsigned char>& file);
    std::wstring Relocate();
    std::wstring BindImports();
    std::wstring BindDelayImports();
    std::wstring ApplyPseudoRelocations();
    std::wstring ListExports();
    std::wstring ListThreadStorage();
    std::wstring ListLoadConfiguration();
    std::wstring ListDirectoriesAndSections();
    std::wstring Compare();

    // Reads `width` bytes of the expected image, at most 8, extended with zeros. Nothing is
    // checked here: the caller must have tested the place with InImage.
    std::uint64_t Word(std::uint32_t rva, std::uint32_t width) const {
        std::uint64_t value = 0;
        std::memcpy(&value, expected_.data() + rva, width);
        return value;
    }
    // Stores the low `width` bytes only, so a 32-bit sum wraps as it does in a 32-bit field. The
    // place must have been tested, as for Word.
    void SetWord(std::uint32_t rva, std::uint32_t width, std::uint64_t value) {
        std::memcpy(expected_.data() + rva, &value, width);
    }
    // Takes 64-bit values so that callers can pass sums of an RVA and an offset that would wrap in
    // 32 bits.
    bool InImage(std::uint64_t rva, std::uint64_t length) const {
        return Fits(rva, length, layout_.imageSize);
    }
    // The RVA of an address that the file holds as relocated for the mapped base.
    std::optional<std::uint32_t> RvaOf(std::uint64_t address, std::uint64_t length) const {
        // Wraps when the address lies below the base; the next line turns that case away before
        // the value is used.
        const std::uint64_t rva = address - base_;
        if (address < base_ || !InImage(rva, length)) return std::nullopt;
        return static_cast<std::uint32_t>(rva);
    }
    // A NUL-terminated name in the image, with its length and terminator.
    std::optional<std::string> Name(std::uint32_t rva, std::uint32_t& length) const {
        // Each byte is tested against the end of the image before it is read. For "abc" the result
        // has 3 characters and `length` is 4; a name without a NUL in reach gives nothing.
        for (std::uint32_t i = 0; i < kMaxNameBytes && InImage(rva, i + 1); ++i) {
            if (expected_[rva + i] == 0) {
                length = i + 1;
                return std::string(reinterpret_cast<const char*>(expected_.data() + rva), i);
            }
        }
        return std::nullopt;
    }
    // The first section in the table that covers the address decides. Headers count as not
    // writable, and an address between sections counts as writable, so that code placed there is
    // refused by the callers.
    bool Writable(std::uint32_t rva) const {
        for (const auto& section : layout_.sections) {
            if (rva >= section.VirtualAddress &&
                rva - section.VirtualAddress < MappedSize(section)) {
                return (section.Characteristics & IMAGE_SCN_MEM_WRITE) != 0;
            }
        }
        return rva >= layout_.headerSize;  // between sections: nothing the file tells
    }
    // The range must already be known to lie in the image, because Compare indexes the expected
    // bytes without a test. Ranges may overlap. They are compared in the order added, so a narrow
    // one added first gives the more exact message.
    void Add(std::uint32_t start, std::uint64_t length, std::wstring what) {
        if (length != 0)
            ranges_.push_back({start, static_cast<std::uint32_t>(length), std::move(what)});
    }
    // Excuses a half-open range of bytes from the comparison of ranges_; tails are compared
    // without regard to it.
    void Skip(std::uint32_t start, std::uint32_t length) {
        skipped_.push_back({start, start + length});
    }

    const MappedImage& image_;
    const ImportResolver* loaded_;
    const std::uint64_t base_;
    Layout layout_;
    // Indexed by RVA and as long as the image. Names and tables are read from here rather than
    // from the file, so a step sees what the steps before it changed.
    std::vector<unsigned char> expected_;
    std::vector<Range> ranges_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> skipped_;
    std::vector<EitherWord> eitherWords_;
    // Per section (by index in the table) and, last, for the headers.
    std::vector<Tail> tails_;
    // The import address slots bound, for telling a pseudo-relocation record from other data.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> importSlots_;
    // The first import without a function. Compare returns it as its last result, so it must stay
    // empty for an image to pass.
    std::wstring unresolved_;
};

std::wstring Judgement::Run(HANDLE file) {
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file, &size) == 0) return L"the verified file's size cannot be read";
    // Tested before the buffer is allocated, so that the file's size cannot demand more memory
    // than the limit.
    if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > kMaxFileBytes) {
        return L"the verified file is too large to be compared";
    }
    // An empty file gives an empty buffer, which ReadAt accepts and ParseLayout then refuses.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size.QuadPart));
    if (!ReadAt(file, 0, bytes.data(), bytes.size())) return L"the verified file cannot be read";
    if (auto failure = Build(bytes); !failure.empty()) return failure;
    // Nothing after Build reads the file's bytes: the expected image and the tails hold their own
    // copies.
    bytes = {};
    using Step = std::wstring (Judgement::*)();
    // Relocation comes first because the TLS directory and the load configuration hold absolute
    // addresses, which RvaOf takes as relocated for the mapped base. Pseudo-relocations need the
    // slots that BindImports has filled and recorded.
    std::vector<Step> steps{&Judgement::Relocate};
    // Without a resolver the import slots keep the file's values in the expected image, so an
    // image already bound would be reported as different.
    if (loaded_ != nullptr) {
        steps.insert(steps.end(),
                     {&Judgement::BindImports, &Judgement::BindDelayImports,
                      &Judgement::ApplyPseudoRelocations, &Judgement::ListExports,
                      &Judgement::ListThreadStorage, &Judgement::ListLoadConfiguration});
    }
    // Whole sections are listed after the finer ranges, so that a changed import slot is reported
    // by its function and not merely by its section. Compare must come last, once the lists are
    // complete.
    steps.insert(steps.end(), {&Judgement::ListDirectoriesAndSections, &Judgement::Compare});
    for (const Step step : steps) {
        if (auto failure = (this->*step)(); !failure.empty()) return failure;
    }
    return {};
}

std::wstring Judgement::Build(const std::vector<unsigned char>& file) {
    if (auto failure = ParseLayout(file, layout_); !failure.empty()) return failure;
    // Starting from zeros gives the part of a section that has no data in the file the content
    // that the loader gives it.
    expected_.assign(layout_.imageSize, 0);
    std::memcpy(expected_.data(), file.data(), layout_.headerSize);
    for (const auto& section : layout_.sections) {
        const std::uint32_t mapped = MappedSize(section);
        // A section with virtual size 0x300 and raw size 0x200 takes 0x200 bytes from the file and
        // keeps 0x100 zeros. With the sizes swapped, only 0x200 bytes are copied, so the copy
        // stays within the mapped size.
        const std::uint32_t raw = std::min<std::uint32_t>(mapped, section.SizeOfRawData);
        // Both ends of the copy are checked here. Later code relies on each section lying inside
        // the image, as when sections are listed for comparison.
        if (!InImage(section.VirtualAddress, mapped) ||
            !Fits(section.PointerToRawData, raw, file.size())) {
            return L"the verified file's section " + SectionName(section) +
                   L" lies outside its image or its file";
        }
        std::memcpy(expected_.data() + section.VirtualAddress,
                    file.data() + section.PointerToRawData, raw);
    }
    // The tails, each up to its aligned end, the next section or the image's end.
    const auto tail = [&](std::uint64_t start, std::uint64_t declared, std::uint64_t fileStart,
                          std::wstring what) {
        const std::uint64_t alignment = layout_.sectionAlignment;
        // Rounds the declared size up to the alignment. A section at 0x1000 with size 0x1234 and
        // alignment 0x1000 ends at 0x3000, so its tail runs from 0x2234 to 0x3000.
        std::uint64_t end = alignment == 0
                                ? start + declared
                                : start + (declared + alignment - 1) / alignment * alignment;
        end = std::min<std::uint64_t>(end, layout_.imageSize);
        // A section that begins at or after the declared end cuts the tail short, since its bytes
        // are compared as that section's own.
        for (const auto& other : layout_.sections) {
            if (other.VirtualAddress >= start + declared) {
                end = std::min<std::uint64_t>(end, other.VirtualAddress);
            }
        }
        Tail made{static_cast<std::uint32_t>(start + declared), {}, std::move(what)};
        for (std::uint64_t rva = start + declared; rva < end; ++rva) {
            // Goes on in the file where the declared part stops. For file data at 0x400 and a
            // declared size of 0x1234 the tail starts at offset 0x1634, and it may run on into
            // what follows the section in the file.
            const std::uint64_t offset = fileStart + (rva - start);
            made.file.push_back(offset < file.size() ? file[static_cast<std::size_t>(offset)] : 0);
        }
        tails_.push_back(std::move(made));
    };
    // Every section gets a tail, even an empty one, to keep the indexes of both lists equal.
    // ListDirectoriesAndSections picks tails by section index and takes the last as the headers'.
    for (const auto& section : layout_.sections) {
        tail(section.VirtualAddress, MappedSize(section), section.PointerToRawData,
             L"section " + SectionName(section) + L" (past its declared size)");
    }
    tail(0, layout_.headerSize, 0, L"headers (past their declared size)");
    return {};
}

// The base relocations, as the loader applies them for the address mapped at.
std::wstring Judgement::Relocate() {
    const auto& directory = layout_.directories[IMAGE_DIRECTORY_ENTRY_BASERELOC];
    // Unsigned arithmetic covers an image mapped below its preferred base too. For base 0x300000
    // and preferred base 0x400000, adding the wrapped difference to 0x401000 leaves 0x301000 in
    // the low 32 bits.
    const std::uint64_t delta = base_ - layout_.imageBase;
    // An image moved without relocations keeps its old addresses in the expected bytes, as there
    // is nothing to apply.
    if (delta == 0 || directory.Size == 0) return {};
    if (!InImage(directory.VirtualAddress, directory.Size)) {
        return L"the verified file's relocations lie outside its image";
    }
    // Read from a copy: the blocks may lie in what they relocate.
    const std::vector<unsigned char> blocks(
        expected_.begin() + directory.VirtualAddress,
        expected_.begin() + directory.VirtualAddress + directory.Size);
    // Walks from block to block by their declared sizes and stops when less than a block header
    // remains.
    for (std::size_t at = 0; at + sizeof(IMAGE_BASE_RELOCATION) <= blocks.size();) {
        IMAGE_BASE_RELOCATION block;
        std::memcpy(&block, blocks.data() + at, sizeof block);
        // A size smaller than the header, such as zero, would keep the loop from advancing
        // properly, and a larger one than what remains would read past the copy.
        if (block.SizeOfBlock < sizeof block || block.SizeOfBlock > blocks.size() - at) {
            return L"the verified file's relocations are malformed";
        }
        for (std::size_t entry = at + sizeof block; entry + 2 <= at + block.SizeOfBlock;
             entry += 2) {
            WORD value;
            std::memcpy(&value, blocks.data() + entry, sizeof value);
            // The low 12 bits are the offset in the block's page and the top 4 the kind. The entry
            // 0xA123 in a block for 0x2000 is a 64-bit relocation at 0x2123. The sum is made in 64
            // bits so that it cannot wrap before the check.
            const std::uint64_t rva =
                static_cast<std::uint64_t>(block.VirtualAddress) + (value & 0x0FFF);
            const int kind = value >> 12;
            const std::uint32_t width = kind == IMAGE_REL_BASED_HIGHLOW ? 4
                                        : kind == IMAGE_REL_BASED_DIR64 ? 8
                                                                        : 0;
            // These entries only pad a block. They must be passed over before the next test, which
            // would refuse them for having no width.
            if (kind == IMAGE_REL_BASED_ABSOLUTE) continue;
            if (width == 0) return L"the verified file has relocations of a kind not compared";
            if (!InImage(rva, width)) return L"the verified file relocates outside its image";
            const auto at32 = static_cast<std::uint32_t>(rva);
            // The word is read from the expected image at each entry, so an address listed twice
            // is moved twice.
            SetWord(at32, width, Word(at32, width) + delta);
        }
        at += block.SizeOfBlock;
    }
    return {};
}

// Every import slot as the loader binds it: the function that the resolver finds for the name
// or ordinal that the file lists. The descriptors, names and name tables are compared as well.
std::wstring Judgement::BindImports() {
    // Walks the descriptors, and within each the names and slots in parallel. Slots are
    // overwritten in the expected image with the resolver's addresses, and the other data is
    // listed for comparison as the file has it.
    const auto& directory = layout_.directories[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.Size == 0) return {};
    const std::uint32_t pointer = layout_.PointerSize();
    const std::uint64_t ordinalFlag = layout_.wide ? IMAGE_ORDINAL_FLAG64 : IMAGE_ORDINAL_FLAG32;
    // The table ends at its empty descriptor, not at the directory's Size. The check in each round
    // stops a table that has no such end.
    for (std::uint32_t at = directory.VirtualAddress;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        if (!InImage(at, sizeof(IMAGE_IMPORT_DESCRIPTOR))) {
            return L"the verified file's import table lies outside its image";
        }
        IMAGE_IMPORT_DESCRIPTOR descriptor;
        std::memcpy(&descriptor, expected_.data() + at, sizeof descriptor);
        // Added before the test for the end, so that the closing descriptor is compared as well:
        // an altered one would lengthen the table.
        Add(at, sizeof descriptor, L"import table");
        if (descriptor.Name == 0 && descriptor.FirstThunk == 0) break;
        std::uint32_t nameLength = 0;
        const auto module = Name(descriptor.Name, nameLength);
        if (!module) return L"the verified file's import table names no module";
        const std::wstring moduleName = Widen(*module);
        Add(descriptor.Name, nameLength, L"import table (the name " + moduleName + L")");
        // Without a separate name table the slots themselves hold the names in the file.
        const std::uint32_t names = descriptor.OriginalFirstThunk != 0
                                        ? descriptor.OriginalFirstThunk
                                        : descriptor.FirstThunk;
        const std::uint32_t slots = descriptor.FirstThunk;
        std::uint32_t count = 0;
        for (;; ++count) {
            const std::uint64_t offset = static_cast<std::uint64_t>(count) * pointer;
            if (!InImage(names + offset, pointer) || !InImage(slots + offset, pointer)) {
                return L"the verified file's imports from " + moduleName +
                       L" lie outside its image";
            }
            // Must be read before the slot is set, because both are the same word when there is no
            // separate name table.
            const std::uint64_t entry = Word(static_cast<std::uint32_t>(names + offset), pointer);
            const auto slot = static_cast<std::uint32_t>(slots + offset);
            if (entry == 0) {
                // The slot table is closed with zero even where the file holds something else at
                // that place.
                SetWord(slot, pointer, 0);
                break;
            }
            std::string function;
            WORD ordinal = 0;
            std::wstring what;
            if ((entry & ordinalFlag) != 0) {
                // In a 64-bit image the entry 0x8000000000000010 imports ordinal 16, shown as
                // "#16".
                ordinal = static_cast<WORD>(entry & 0xFFFF);
                what = moduleName + L"!#" + std::to_wstring(ordinal);
            } else {
                std::uint32_t length = 0;
                // Points to a 2-byte hint with the name right after it, hence the 2 added to reach
                // the name and to the length compared.
                const auto hintName = static_cast<std::uint32_t>(entry & 0x7FFFFFFF);
                const auto named = hintName <= 0xFFFFFFFF - 2 ? Name(hintName + 2, length)
                                                              : std::optional<std::string>();
                if (!named)
                    return L"the verified file's imports from " + moduleName + L" are malformed";
                function = *named;
                what = moduleName + L"!" + Widen(function);
                Add(hintName, 2 + length, L"import table (the name " + what + L")");
            }
            // An import by ordinal passes an empty function name, and an import by name passes
            // ordinal 0.
            const std::uintptr_t bound = (*loaded_)(*module, function, ordinal);
            if (bound == 0) {
                // No module of this process has it, so the image cannot have been bound to it;
                // said once everything else is compared, which names what differs first.
                if (unresolved_.empty()) {
                    unresolved_ =
                        L"the import " + what + L" cannot be resolved to compare its slot";
                }
                // The expected slot still holds the file's value here, so without this the
                // comparison would report it as a plain difference.
                Skip(slot, pointer);
                continue;
            }
            SetWord(slot, pointer, bound);
            Add(slot, pointer, L"import slot " + what);
        }
        // Includes the closing zero: 3 imports of 8 bytes give 32 bytes.
        const std::uint64_t tableLength = (static_cast<std::uint64_t>(count) + 1) * pointer;
        // When both tables are one, its words are now bound addresses, and the slot range below
        // already covers it.
        if (names != slots)
            Add(names, tableLength, L"import table (the names from " + moduleName + L")");
        Add(slots, tableLength, L"import slots from " + moduleName);
        // ApplyPseudoRelocations accepts a record only if it refers to a slot inside one of these
        // ranges.
        importSlots_.push_back({slots, static_cast<std::uint32_t>(slots + tableLength)});
    }
    return {};
}

// Delay imports of the RVA-based layout: a slot still holds the file's value (its thunk) or, once
// called, the bound function.
std::wstring Judgement::BindDelayImports() {
    // Works like BindImports, except that a slot has two acceptable values. The slots therefore go
    // to eitherWords_ and the expected image is left unchanged.
    const auto& directory = layout_.directories[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT];
    if (directory.Size == 0) return {};
    const std::uint32_t pointer = layout_.PointerSize();
    const std::uint64_t ordinalFlag = layout_.wide ? IMAGE_ORDINAL_FLAG64 : IMAGE_ORDINAL_FLAG32;
    // The delay-load descriptor (delayimp.h's ImgDelayDescr), RVA-based when attributes has bit 0.
    struct Descriptor {
        DWORD attributes, name, moduleHandle, slots, names, boundSlots, unloadSlots, timeStamp;
    };
    for (std::uint32_t at = directory.VirtualAddress;; at += sizeof(Descriptor)) {
        if (!InImage(at, sizeof(Descriptor))) {
            return L"the verified file's delay-import table lies outside its image";
        }
        Descriptor descriptor;
        std::memcpy(&descriptor, expected_.data() + at, sizeof descriptor);
        // As with ordinary imports, the closing descriptor is listed before the loop ends on it.
        Add(at, sizeof descriptor, L"delay-import table");
        if (descriptor.name == 0) break;
        // Without this bit the fields hold addresses rather than RVAs, and reading them as RVAs
        // would look in the wrong places.
        if ((descriptor.attributes & 1) == 0) {
            return L"the verified file's delay imports have the old layout, which is not compared";
        }
        std::uint32_t nameLength = 0;
        const auto module = Name(descriptor.name, nameLength);
        if (!module || !InImage(descriptor.moduleHandle, pointer)) {
            return L"the verified file's delay-import table is malformed";
        }
        const std::wstring moduleName = Widen(*module);
        Add(descriptor.name, nameLength, L"delay-import table (the name " + moduleName + L")");
        // The delay-load helper stores the module's handle here at the first call, so its value
        // cannot be told from the file.
        Skip(descriptor.moduleHandle, pointer);
        std::uint32_t count = 0;
        for (;; ++count) {
            const std::uint64_t offset = static_cast<std::uint64_t>(count) * pointer;
            if (!InImage(descriptor.names + offset, pointer) ||
                !InImage(descriptor.slots + offset, pointer)) {
                return L"the verified file's delay imports from " + moduleName +
                       L" lie outside its image";
            }
            const std::uint64_t entry =
                Word(static_cast<std::uint32_t>(descriptor.names + offset), pointer);
            if (entry == 0) break;
            std::string function;
            WORD ordinal = 0;
            std::wstring what;
            if ((entry & ordinalFlag) != 0) {
                ordinal = static_cast<WORD>(entry & 0xFFFF);
                what = moduleName + L"!#" + std::to_wstring(ordinal);
            } else {
                std::uint32_t length = 0;
                const auto hintName = static_cast<std::uint32_t>(entry & 0x7FFFFFFF);
                const auto named = hintName <= 0xFFFFFFFF - 2 ? Name(hintName + 2, length)
                                                              : std::optional<std::string>();
                if (!named)
                    return L"the verified file's delay imports from " + moduleName +
                           L" are malformed";
                function = *named;
                what = moduleName + L"!" + Widen(function);
                Add(hintName, 2 + length, L"delay-import table (the name " + what + L")");
            }
            const auto slot = static_cast<std::uint32_t>(descriptor.slots + offset);
            // A function that the resolver does not find is no failure here: the slot may still
            // hold its thunk, and Compare then accepts that value alone.
            eitherWords_.push_back(
                {slot, (*loaded_)(*module, function, ordinal), L"delay-import slot " + what});
            // Keeps the comparison of the surrounding section from refusing a slot that was bound;
            // Compare checks these words on their own.
            Skip(slot, pointer);
        }
        const std::uint64_t tableLength = (static_cast<std::uint64_t>(count) + 1) * pointer;
        Add(descriptor.names, tableLength,
            L"delay-import table (the names from " + moduleName + L")");
        // Both tables are optional, and zero means absent. They are expected to hold what the file
        // gives them, after relocation.
        for (const DWORD copy : {descriptor.boundSlots, descriptor.unloadSlots}) {
            if (copy == 0) continue;
            if (!InImage(copy, tableLength))
                return L"the verified file's delay-import table is malformed";
            Add(copy, tableLength, L"delay-import table (the slot copies for " + moduleName + L")");
        }
    }
    return {};
}

// The GNU runtime's pseudo-relocations (mingw-w64's pseudo-reloc.c): at start-up it makes each
// reference to an import slot that the linker left in code or data a reference to the imported
// object itself. The linker puts the list (version 2: a header of 0, 0, 1, then records of slot,
// target and width in bits) at the very end of .rdata; it is read back from there, record by
// record. A list not found or misread leaves the computed image different from any image the
// runtime made, so a misreading can only refuse, never let something else pass.
std::wstring Judgement::ApplyPseudoRelocations() {
    const IMAGE_SECTION_HEADER* rdata = nullptr;
    for (const auto& section : layout_.sections) {
        // With several sections of this name the last one is used.
        if (SectionName(section) == L".rdata") rdata = &section;
    }
    if (rdata == nullptr) return {};
    const std::uint32_t start = rdata->VirtualAddress;
    const std::uint32_t end = start + MappedSize(*rdata);
    // The whole slot, the pointer the record's value is taken from, inside one slot table.
    const std::uint32_t pointerSize = layout_.PointerSize();
    auto isSlot = [&](std::uint32_t rva) {
        return std::any_of(importSlots_.begin(), importSlots_.end(), [&](const auto& slots) {
            return rva >= slots.first &&
                   std::uint64_t{rva} + pointerSize <= std::uint64_t{slots.second};
        });
    };
    // Moves down from the end of the section, one record at a time. For an end of 0x5000 and two
    // records, it reads 0x4FF4 and 0x4FE8, finds the header at 0x4FDC and leaves `list` at 0x4FE8,
    // the first record.
    std::uint32_t list = end;
    bool found = false;
    while (list - start >= 12) {
        const std::uint32_t record = list - 12;
        const auto sym = static_cast<std::uint32_t>(Word(record, 4));
        const auto target = static_cast<std::uint32_t>(Word(record + 4, 4));
        const auto flags = static_cast<std::uint32_t>(Word(record + 8, 4));
        // Tested before the record check, which would reject the header because zero bits is not
        // an accepted width.
        if (sym == 0 && target == 0 && flags == 1) {
            found = true;
            break;
        }
        // A record must have a known width, refer to a bound slot and lie in the image with its
        // target. The first 12 bytes that do not fit end the search with nothing found, so
        // ordinary data in .rdata is not applied as a record.
        const std::uint32_t bits = flags & 0xFF;
        if ((flags & ~0xFFu) != 0 || (bits != 8 && bits != 16 && bits != 32 && bits != 64) ||
            !isSlot(sym) || !InImage(target, bits / 8)) {
            break;
        }
        list = record;
    }
    if (!found) return {};
    const std::uint32_t pointer = pointerSize;
    // Applies the records upward from the first, in the order of the list. Their slots and targets
    // were checked by the search above.
    for (std::uint32_t record = list; record + 12 <= end; record += 12) {
        const auto sym = static_cast<std::uint32_t>(Word(record, 4));
        const auto target = static_cast<std::uint32_t>(Word(record + 4, 4));
        const std::uint32_t bits = static_cast<std::uint32_t>(Word(record + 8, 4)) & 0xFF;
        // The slot already holds the function or object address that BindImports stored, which is
        // why that step must have run.
        const std::uint64_t imported = Word(sym, pointer);
        const std::uint32_t width = bits / 8;
        std::uint64_t value = Word(target, width);
        // Sign-extended to the pointer's width, as the runtime reads it.
        if (width < 8) {
            // For 32 bits, 0xFFFFFFF0 becomes 0x7FFFFFF0 by the exclusive or and then -16 by the
            // subtraction. A 64-bit value needs no extension.
            const std::uint64_t sign = 1ull << (bits - 1);
            value = (value ^ sign) - sign;
        }
        // Replaces the slot's address by the imported one and keeps the offset added to it. With
        // base 0x400000, slot 0x8010 and imported address 0x10002000, a target holding 0x408014
        // becomes 0x10002004.
        value = value - (base_ + sym) + imported;
        SetWord(target, width, value);
    }
    return {};
}

// The export directory and every table and name it points to: what GetProcAddress reads.
std::wstring Judgement::ListExports() {
    const auto& directory = layout_.directories[IMAGE_DIRECTORY_ENTRY_EXPORT];
    if (directory.Size == 0) return {};
    IMAGE_EXPORT_DIRECTORY exports;
    if (!InImage(directory.VirtualAddress, sizeof exports)) {
        return L"the verified file's export table lies outside its image";
    }
    std::memcpy(&exports, expected_.data() + directory.VirtualAddress, sizeof exports);
    std::uint32_t length = 0;
    if (exports.Name != 0) {
        if (!Name(exports.Name, length)) return L"the verified file's export table is malformed";
        Add(exports.Name, length, L"export table (its name)");
    }
    // Multiplied in 64 bits: 0x40000001 functions would otherwise wrap to a table of 4 bytes and
    // pass the check.
    const std::uint64_t functions = static_cast<std::uint64_t>(exports.NumberOfFunctions) * 4;
    const std::uint64_t names = static_cast<std::uint64_t>(exports.NumberOfNames) * 4;
    const std::uint64_t ordinals = static_cast<std::uint64_t>(exports.NumberOfNames) * 2;
    // Also bounds the loop below, since a count of names that passed cannot exceed what the image
    // holds.
    if (!InImage(exports.AddressOfFunctions, functions) ||
        !InImage(exports.AddressOfNames, names) ||
        !InImage(exports.AddressOfNameOrdinals, ordinals)) {
        return L"the verified file's export table is malformed";
    }
    Add(exports.AddressOfFunctions, functions, L"export table (its addresses)");
    Add(exports.AddressOfNames, names, L"export table (its names)");
    Add(exports.AddressOfNameOrdinals, ordinals, L"export table (its ordinals)");
    // The name table holds only RVAs, so each name is listed separately: it may lie outside the
    // directory, even in a section that is not compared.
    for (std::uint32_t i = 0; i < exports.NumberOfNames; ++i) {
        const auto name = static_cast<std::uint32_t>(Word(exports.AddressOfNames + i * 4, 4));
        if (!Name(name, length)) return L"the verified file's export table is malformed";
        Add(name, length, L"export table (its names)");
    }
    return {};
}

// The TLS directory, its template and its callback array, wherever they lie; the loader writes
// the TLS index. A callback must lie in code that is compared.
std::wstring Judgement::ListThreadStorage() {
    const auto& directory = layout_.directories[IMAGE_DIRECTORY_ENTRY_TLS];
    if (directory.Size == 0) return {};
    const std::uint32_t pointer = layout_.PointerSize();
    // Four pointers and two 32-bit fields: 24 bytes in a 32-bit image, 40 in a 64-bit one.
    const std::uint32_t size = 4 * pointer + 8;  // IMAGE_TLS_DIRECTORY32 or 64
    if (!InImage(directory.VirtualAddress, size)) {
        return L"the verified file's TLS directory lies outside its image";
    }
    const std::uint32_t at = directory.VirtualAddress;
    Add(at, size, L"TLS directory");
    const std::uint64_t templateStart = Word(at, pointer);
    const std::uint64_t templateEnd = Word(at + pointer, pointer);
    const std::uint64_t index = Word(at + 2 * pointer, pointer);
    const std::uint64_t callbacks = Word(at + 3 * pointer, pointer);
    // Equal or reversed ends mean that there is no template to compare.
    if (templateEnd > templateStart) {
        const auto rva = RvaOf(templateStart, templateEnd - templateStart);
        if (!rva) return L"the verified file's TLS template lies outside its image";
        Add(*rva, templateEnd - templateStart, L"TLS template");
    }
    // The loader stores a 32-bit index at this address, so those 4 bytes may differ from the file.
    if (index != 0) {
        const auto rva = RvaOf(index, 4);
        if (!rva) return L"the verified file's TLS index lies outside its image";
        Skip(*rva, 4);
    }
    if (callbacks != 0) {
        const auto rva = RvaOf(callbacks, pointer);
        if (!rva) return L"the verified file's TLS callbacks lie outside its image";
        std::uint32_t count = 0;
        for (;; ++count) {
            // The array has no count and ends with a zero entry; the check stops one that runs to
            // the end of the image without it.
            if (!InImage(*rva + static_cast<std::uint64_t>(count) * pointer, pointer)) {
                return L"the verified file's TLS callbacks lie outside its image";
            }
            const std::uint64_t callback = Word(*rva + count * pointer, pointer);
            if (callback == 0) break;
            const auto code = RvaOf(callback, 1);
            // Writable sections are not compared when a resolver is given, so code in one could
            // have been changed without notice. An address outside the image is refused for the
            // same reason.
            if (!code || Writable(*code)) {
                return L"a TLS callback of the verified file lies where its code cannot be "
                       L"compared";
            }
        }
        // Covers the closing zero too, since replacing it would add a callback.
        Add(*rva, (count + 1) * pointer, L"TLS callbacks");
    }
    return {};
}

// The load configuration: the security cookie is the loader's to set; the table of safe
// exception handlers (32-bit) is read whenever an exception is dispatched.
std::wstring Judgement::ListLoadConfiguration() {
    const auto& directory = layout_.directories[IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG];
    if (directory.Size == 0) return {};
    const std::uint32_t at = directory.VirtualAddress;
    if (!InImage(at, 4)) return L"the verified file's load configuration lies outside its image";
    // The structure begins with its own size, which is used here instead of the one in the
    // directory.
    const auto size = static_cast<std::uint32_t>(Word(at, 4));
    if (!InImage(at, size)) return L"the verified file's load configuration lies outside its image";
    Add(at, size, L"load configuration");
    const std::uint32_t pointer = layout_.PointerSize();
    // The offset of the field that holds the cookie's address, in the 64-bit and the 32-bit
    // structure.
    const std::uint32_t cookieField = layout_.wide ? 0x58 : 0x3C;
    // Shorter forms of the structure end before this field; what lies there is then other data and
    // must not be read as an address.
    if (size >= cookieField + pointer) {
        if (const std::uint64_t cookie = Word(at + cookieField, pointer); cookie != 0) {
            const auto rva = RvaOf(cookie, pointer);
            if (!rva) return L"the verified file's security cookie lies outside its image";
            Skip(*rva, pointer);
        }
    }
    // The address and the count of the handler table occupy 0x40 to 0x48, so both are read only
    // when the declared size reaches that far.
    if (!layout_.wide && size >= 0x48) {
        const std::uint64_t table = Word(at + 0x40, 4);
        const std::uint64_t count = Word(at + 0x44, 4);
        if (table != 0 && count != 0) {
            // Each entry has 4 bytes. The product is made in 64 bits, so a large count fails the
            // range check instead of wrapping.
            const auto rva = RvaOf(table, count * 4);
            if (!rva) return L"the verified file's exception handler table lies outside its image";
            Add(*rva, count * 4, L"load configuration (the exception handler table)");
        }
    }
    return {};
}

// Completes the list with whole directories, headers and sections, and keeps only the tails to be
// compared. Directories are listed even where their section is not, so tables in writable sections
// are covered.
std::wstring Judgement::ListDirectoriesAndSections() {
    // Ordered as the directory indexes are, since the loop uses one index for both arrays.
    static const wchar_t* const kDirectoryNames[IMAGE_NUMBEROF_DIRECTORY_ENTRIES] = {
        L"export table",      L"import table",       L"resource directory", L"exception directory",
        L"certificate table", L"relocations",        L"debug directory",    L"architecture data",
        L"global pointer",    L"TLS directory",      L"load configuration", L"bound import table",
        L"import slots",      L"delay-import table", L"runtime header",     L"reserved directory"};
    for (DWORD i = 0; i < IMAGE_NUMBEROF_DIRECTORY_ENTRIES; ++i) {
        const auto& directory = layout_.directories[i];
        // The certificate table is named by a file offset and not mapped.
        if (i == IMAGE_DIRECTORY_ENTRY_SECURITY || directory.Size == 0) continue;
        if (!InImage(directory.VirtualAddress, directory.Size)) {
            return L"the verified file's " + std::wstring(kDirectoryNames[i]) +
                   L" lies outside its image";
        }
        Add(directory.VirtualAddress, directory.Size, kDirectoryNames[i]);
    }
    // Asked only with a resolver, because without one the writable sections are compared as well.
    // An entry point of zero means that the image has none.
    if (layout_.entryPoint != 0 && loaded_ != nullptr && Writable(layout_.entryPoint)) {
        return L"the verified file's entry point lies where its code cannot be compared";
    }
    Add(0, layout_.headerSize, L"headers");
    // The headers' tail is taken from the end first; the loop below moves only those of sections,
    // by index.
    std::vector<Tail> compared{std::move(tails_.back())};
    for (std::size_t i = 0; i < layout_.sections.size(); ++i) {
        const auto& section = layout_.sections[i];
        // A running program changes its own writable data, so with a resolver such a section is
        // not compared as a whole. Tables listed from it by the earlier steps still are.
        const bool writable = (section.Characteristics & IMAGE_SCN_MEM_WRITE) != 0;
        // The C runtime's start-up tables: written by the linker, read by the runtime.
        if (!writable || loaded_ == nullptr || SectionName(section) == L".CRT") {
            Add(section.VirtualAddress, MappedSize(section), L"section " + SectionName(section));
            // A tail is kept only with its section, so the space after a section left out is not
            // compared either.
            compared.push_back(std::move(tails_[i]));
        }
    }
    tails_ = std::move(compared);
    return {};
}

std::wstring Judgement::Compare() {
    // The image base field: the file's, or the address mapped at where the system wrote that in.
    const std::uint32_t field = layout_.imageBaseField;
    const std::uint32_t width = layout_.PointerSize();
    std::uint64_t mappedBase = 0;
    // The field lies within the headers, as ParseLayout made sure.
    if (!image_.Read(field, &mappedBase, width)) return L"the image's headers cannot be read";
    if (mappedBase != layout_.imageBase && mappedBase != base_) {
        return L"the image's headers differ from the verified file's at " + Hex(field);
    }
    // The expected image holds the file's base here, which would differ from an accepted field
    // holding the mapped base.
    Skip(field, width);
    std::sort(skipped_.begin(), skipped_.end());
    for (const EitherWord& word : eitherWords_) {
        std::uint64_t value = 0;
        if (!image_.Read(word.rva, &value, width))
            return L"the image's " + word.what + L" cannot be read";
        // Accepts the file's word, already relocated for the mapped base, or the bound function.
        // The test for zero keeps an unresolved function from making an empty slot acceptable.
        if (value != Word(word.rva, width) && (word.bound == 0 || value != word.bound)) {
            return L"the image's " + word.what + L" differs from the verified file at " +
                   Hex(word.rva);
        }
    }
    std::vector<unsigned char> mapped;
    for (const Range& range : ranges_) {
        mapped.resize(range.length);
        if (!image_.Read(range.start, mapped.data(), range.length)) {
            return L"the image's " + range.what + L" cannot be read";
        }
        // Equal ranges are done at once; the bytes are gone through one by one only when something
        // differs and skipped_ must tell whether it may.
        if (std::memcmp(mapped.data(), expected_.data() + range.start, range.length) == 0) continue;
        for (std::uint32_t i = 0; i < range.length; ++i) {
            const std::uint32_t rva = range.start + i;
            if (mapped[i] == expected_[rva]) continue;
            // Excuses single bytes, so a range may hold skipped words and is still compared on
            // both sides of them.
            const auto skip = std::find_if(skipped_.begin(), skipped_.end(), [&](const auto& s) {
                return rva >= s.first && rva < s.second;
            });
            if (skip != skipped_.end()) continue;
            return L"the image's " + range.what + L" differs from the verified file at " + Hex(rva);
        }
    }
    for (const Tail& tail : tails_) {
        mapped.resize(tail.file.size());
        if (!image_.Read(tail.start, mapped.data(), mapped.size())) {
            return L"the image's " + tail.what + L" cannot be read";
        }
        for (std::size_t i = 0; i < mapped.size(); ++i) {
            // Zero passes whatever the file holds, and any other byte must be the file's at the
            // same place. Bytes may be mixed in this way within one tail.
            if (mapped[i] != 0 && mapped[i] != tail.file[i]) {
                return L"the image's " + tail.what + L" differs from the verified file at " +
                       Hex(tail.start + i);
            }
        }
    }
    // Reached only when all else agrees, so a real difference is reported before an import that
    // could not be resolved.
    return unresolved_;
}

// The main image of another process, read through its handle.
class ProcessImage : public MappedImage {
  public:
    // The handle is borrowed and not closed here. It must allow reading the process's memory and
    // stay open as long as this object is used.
    ProcessImage(HANDLE process, std::uintptr_t base) : process_(process), base_(base) {}
    std::uintptr_t Base() const override { return base_; }
    bool Read(std::uint32_t rva, void* into, std::size_t size) const override {
        // A partial read counts as failure, so the caller never compares bytes that were not
        // filled in.
        SIZE_T got = 0;
        return ::ReadProcessMemory(process_, reinterpret_cast<LPCVOID>(base_ + rva), into, size,
                                   &got) != 0 &&
               got == size;
    }

  private:
    HANDLE process_;
    std::uintptr_t base_;
};

// Where the system mapped the main image of `process`: its PEB's ImageBaseAddress, which
// follows four flag bytes (padded to a pointer) and the Mutant pointer.
std::optional<std::uintptr_t> MainImageBase(HANDLE process) {
    using Query = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
    // The function is looked up at run time in the copy of ntdll already loaded; if either is not
    // found, the result is empty.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto query = ntdll == nullptr
                           ? nullptr
                           : reinterpret_cast<Query>(reinterpret_cast<void*>(
                                 ::GetProcAddress(ntdll, "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION information{};
    ULONG length = 0;
    if (query == nullptr ||
        query(process, ProcessBasicInformation, &information, sizeof information, &length) != 0 ||
        information.PebBaseAddress == nullptr) {
        return std::nullopt;
    }
    std::uintptr_t base = 0;
    SIZE_T got = 0;
    // Offset and width follow this program's own pointer size: 8 bytes at offset 16 in a 64-bit
    // build, 4 bytes at offset 8 in a 32-bit one.
    if (::ReadProcessMemory(
            process,
            reinterpret_cast<const unsigned char*>(information.PebBaseAddress) + 2 * sizeof(void*),
            &base, sizeof base, &got) == 0 ||
        got != sizeof base || base == 0) {
        return std::nullopt;
    }
    return base;
}

}  // namespace

// Judges the main image without a resolver, so it suits a process whose loader has not yet bound
// imports or run code that changes its data. Both handles stay the caller's.
std::wstring ProcessImageDifference(HANDLE process, HANDLE file) {
    const auto base = MainImageBase(process);
    if (!base) return L"where the system mapped its image cannot be read";
    // The temporary image lives until the call returns, which is as long as the comparison refers
    // to it.
    return ImageDifference(ProcessImage(process, *base), file, nullptr);
}

// Makes a new Judgement for each call, so no state passes from one comparison to the next. A null
// `loaded` chooses the stricter comparison of an image not yet bound.
std::wstring ImageDifference(const MappedImage& image, HANDLE file, const ImportResolver* loaded) {
    return Judgement(image, loaded).Run(file);
}

}  // namespace Quellon::Windows
