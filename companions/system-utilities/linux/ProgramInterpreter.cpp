/*
 * Finds the interpreter path that an ELF program names, working through an open descriptor. The
 * identification bytes are read first, because they select the layout and byte order by which
 * everything after them is decoded. The file header then locates the program header table, and the
 * table's PT_INTERP entry locates the name. The first inconsistency ends the work with a fault
 * text and an empty interpreter; a program without such an entry leaves both texts empty.
 */
#include "ProgramInterpreter.h"

#include <elf.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// <elf.h> only declares the layouts; reading them from a file that anyone may have written,
// with every offset and size checked against the file before it is used, is done here.
namespace Quellon::Linux {
namespace {

// The kernel's own bounds: a program header table of at most 64 KiB, and an interpreter name of
// 2 to PATH_MAX bytes, its NUL included.
constexpr std::uint64_t kMaxHeaderTable = 65536;
constexpr std::uint64_t kMinInterpreter = 2;
constexpr std::uint64_t kMaxInterpreter = PATH_MAX;

// Fills the whole buffer or returns false, when it may be partly filled. pread can deliver less
// than asked, so the loop continues behind what has arrived; a result of 0 means the file ended
// early. The descriptor's own position does not move.
bool ReadAt(int file, void* into, std::size_t size, std::uint64_t offset) {
    auto bytes = static_cast<unsigned char*>(into);
    while (size > 0) {
        const ssize_t got = ::pread(file, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

// Fields in the file's own byte order.
class Fields {
  public:
    Fields(const unsigned char* bytes, std::size_t size, bool bigEndian)
        : bytes_(bytes), size_(size), bigEndian_(bigEndian) {}
    // `width` bytes at `at`; the caller keeps at + width within the bytes it read.
    std::uint64_t At(std::size_t at, std::size_t width) const {
        std::uint64_t value = 0;
        // A range outside the buffer reads as 0. Comparing `width` with the space left avoids the
        // overflow that at + width could have.
        if (at > size_ || width > size_ - at) return value;
        for (std::size_t i = 0; i < width; ++i) {
            // The most significant byte is taken first in either order: little-endian bytes 34 12
            // are read from index 1, then 0, giving 0x12 and then 0x1234.
            const std::size_t index = bigEndian_ ? i : width - 1 - i;
            value = (value << 8) | bytes_[at + index];
        }
        return value;
    }

  private:
    // Borrowed, not copied: the buffer must outlive this object.
    const unsigned char* bytes_;
    std::size_t size_;
    bool bigEndian_;
};

// Where the fields of the file header and of one program header sit, by class.
struct Layout {
    std::size_t headerSize;
    // Widths are stored only for the fields that differ between the classes, 4 bytes or 8. The
    // others read here have the same width in both, so the calls state it directly.
    std::size_t typeAt, phoffAt, phoffWidth, phentsizeAt, phnumAt;
    std::size_t entrySize;
    std::size_t pTypeAt, pOffsetAt, pFileszAt, pWidth;
};

constexpr Layout kElf32{sizeof(Elf32_Ehdr),
                        offsetof(Elf32_Ehdr, e_type),
                        offsetof(Elf32_Ehdr, e_phoff),
                        4,
                        offsetof(Elf32_Ehdr, e_phentsize),
                        offsetof(Elf32_Ehdr, e_phnum),
                        sizeof(Elf32_Phdr),
                        offsetof(Elf32_Phdr, p_type),
                        offsetof(Elf32_Phdr, p_offset),
                        offsetof(Elf32_Phdr, p_filesz),
                        4};
constexpr Layout kElf64{sizeof(Elf64_Ehdr),
                        offsetof(Elf64_Ehdr, e_type),
                        offsetof(Elf64_Ehdr, e_phoff),
                        8,
                        offsetof(Elf64_Ehdr, e_phentsize),
                        offsetof(Elf64_Ehdr, e_phnum),
                        sizeof(Elf64_Phdr),
                        offsetof(Elf64_Phdr, p_type),
                        offsetof(Elf64_Phdr, p_offset),
                        offsetof(Elf64_Phdr, p_filesz),
                        8};

ProgramInterpreter Fault(const std::string& why) {
    return {{}, why};
}

// Whether [offset, offset + size) lies within a file of `fileSize` bytes, without overflow.
bool Within(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize) {
    // With a file of 100 bytes, offset 90 and size 20 fail because only 10 bytes remain. The first
    // test keeps the subtraction from wrapping below zero.
    return offset <= fileSize && size <= fileSize - offset;
}

}  // namespace

ProgramInterpreter ReadProgramInterpreter(int file) {
    struct stat status {};
    if (::fstat(file, &status) != 0) {
        return Fault(std::string("its headers cannot be read: ") + std::strerror(errno));
    }
    const auto fileSize = static_cast<std::uint64_t>(status.st_size);
    // Sized for the 64-bit header, the larger of the two, so that either class fits.
    unsigned char header[sizeof(Elf64_Ehdr)] = {};
    if (fileSize < EI_NIDENT || !ReadAt(file, header, EI_NIDENT, 0) ||
        std::memcmp(header, ELFMAG, SELFMAG) != 0) {
        return Fault("it is not an ELF executable; only a binary executable can be started");
    }
    const Layout* layout = header[EI_CLASS] == ELFCLASS32   ? &kElf32
                           : header[EI_CLASS] == ELFCLASS64 ? &kElf64
                                                            : nullptr;
    if (layout == nullptr) return Fault("its ELF header is malformed: unknown class");
    if (header[EI_DATA] != ELFDATA2LSB && header[EI_DATA] != ELFDATA2MSB) {
        return Fault("its ELF header is malformed: unknown byte order");
    }
    // The identification bytes are already in the buffer, so only the rest is read behind them: 36
    // bytes for a 32-bit header, 48 for a 64-bit one.
    if (fileSize < layout->headerSize ||
        !ReadAt(file, header + EI_NIDENT, layout->headerSize - EI_NIDENT, EI_NIDENT)) {
        return Fault("its ELF header is malformed: the file ends inside it");
    }
    const bool bigEndian = header[EI_DATA] == ELFDATA2MSB;
    const Fields fields(header, layout->headerSize, bigEndian);
    const std::uint64_t type = fields.At(layout->typeAt, 2);
    // Position-independent executables carry ET_DYN, the type that shared libraries have too, so
    // both types must pass.
    if (type != ET_EXEC && type != ET_DYN) {
        return Fault("it is not an ELF executable (type " + std::to_string(type) + ")");
    }
    // The table is walked in steps of the layout's entry size; any other size in the file would
    // put the fields at the wrong places.
    if (fields.At(layout->phentsizeAt, 2) != layout->entrySize) {
        return Fault("its ELF header is malformed: program headers of " +
                     std::to_string(fields.At(layout->phentsizeAt, 2)) + " bytes");
    }
    const std::uint64_t count = fields.At(layout->phnumAt, 2);
    const std::uint64_t tableOffset = fields.At(layout->phoffAt, layout->phoffWidth);
    // Cannot overflow: the count has 16 bits and an entry is 32 or 56 bytes. The cap then admits
    // up to 2048 entries of 32 bytes, or 1170 of 56.
    const std::uint64_t tableSize = count * layout->entrySize;
    if (count == 0 || tableSize > kMaxHeaderTable) {
        return Fault("its ELF header is malformed: " + std::to_string(count) + " program headers");
    }
    if (!Within(tableOffset, tableSize, fileSize)) {
        return Fault(
            "its ELF header is malformed: the program headers run past the end of the "
            "file");
    }
    // Allocated only after the count and range checks, so a header cannot ask for more than the
    // cap.
    std::vector<unsigned char> table(static_cast<std::size_t>(tableSize));
    if (!ReadAt(file, table.data(), table.size(), tableOffset)) {
        return Fault("its program headers cannot be read");
    }
    const Fields entries(table.data(), table.size(), bigEndian);
    bool found = false;
    ProgramInterpreter result;
    // The table holds a whole number of entries, so each field read below lies inside it.
    for (std::size_t at = 0; at < table.size(); at += layout->entrySize) {
        if (entries.At(at + layout->pTypeAt, 4) != PT_INTERP) continue;
        // The kernel would take the first; a second one has no use but to mislead a reader.
        if (found) return Fault("its program headers are malformed: more than one interpreter");
        // The walk goes on after this entry, since a second one further down still refuses the
        // file.
        found = true;
        const std::uint64_t offset = entries.At(at + layout->pOffsetAt, layout->pWidth);
        const std::uint64_t size = entries.At(at + layout->pFileszAt, layout->pWidth);
        if (size < kMinInterpreter || size > kMaxInterpreter || !Within(offset, size, fileSize)) {
            return Fault("its program headers are malformed: the interpreter's name of " +
                         std::to_string(size) + " bytes at " + std::to_string(offset) +
                         " does not fit");
        }
        std::vector<char> name(static_cast<std::size_t>(size));
        if (!ReadAt(file, name.data(), name.size(), offset)) {
            return Fault("its interpreter's name cannot be read");
        }
        // The minimum size makes the first and last bytes distinct. The closing NUL bounds the
        // conversion to text below; an earlier NUL ends the name sooner, so "/a", NUL, "b", NUL
        // gives "/a".
        if (name.back() != '\0' || name.front() == '\0') {
            return Fault(
                "its program headers are malformed: the interpreter's name is not a "
                "terminated text");
        }
        result.interpreter = name.data();
    }
    return result;
}

}  // namespace Quellon::Linux
