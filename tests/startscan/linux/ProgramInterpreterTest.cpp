// The program headers that Tools::Run reads before it starts a program: the interpreter named
// by PT_INTERP, and headers that would have it read past what the file holds.

#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "TempDirectory.h"
#include "linux/ProgramInterpreter.h"

namespace {

using Quellon::Linux::ReadProgramInterpreter;

// A small ELF executable: its file header, one PT_LOAD and, where given, one PT_INTERP whose
// name follows the table. Built in either class and byte order.
struct Elf {
    bool is64 = true;
    bool bigEndian = false;
    std::vector<std::uint8_t> bytes;

    // Writes the low `width` bytes of `value` at `at` in the file's byte order, growing the image
    // with zeros when it is too short. ET_DYN (3) in two bytes becomes 03 00 in little-endian and
    // 00 03 in big-endian.
    void Put(std::size_t at, std::uint64_t value, std::size_t width) {
        if (bytes.size() < at + width) bytes.resize(at + width);
        for (std::size_t i = 0; i < width; ++i) {
            // In big-endian the first byte is the most significant: for a width of 4 the shifts
            // are 24, 16, 8, 0, otherwise 0, 8, 16, 24.
            const std::size_t shift = 8 * (bigEndian ? width - 1 - i : i);
            bytes[at + i] = static_cast<std::uint8_t>(value >> shift);
        }
    }
    std::size_t HeaderSize() const { return is64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr); }
    std::size_t EntrySize() const { return is64 ? sizeof(Elf64_Phdr) : sizeof(Elf32_Phdr); }
    std::size_t Word() const { return is64 ? 8 : 4; }
    // Field offsets of the class at hand.
    std::size_t PhoffAt() const { return is64 ? 32 : 28; }
    std::size_t PhentsizeAt() const { return is64 ? 54 : 42; }
    std::size_t PhnumAt() const { return is64 ? 56 : 44; }
    std::size_t EntryAt(std::size_t index) const { return HeaderSize() + index * EntrySize(); }
    // ELF64 places p_flags directly after p_type, which moves p_offset to byte 8 of the entry; in
    // ELF32 it follows p_type at byte 4.
    std::size_t POffsetAt(std::size_t index) const { return EntryAt(index) + (is64 ? 8 : 4); }
    std::size_t PFileszAt(std::size_t index) const { return EntryAt(index) + (is64 ? 32 : 16); }

    // Lays out header, table and name without gaps. With the 17-character name used below, an
    // ELF64 image has its table at 64, its name at 64 + 2 * 56 = 176 and its end at 194; in ELF32
    // these are 52, 116 and 134. A null `interpreter` leaves out both the second entry and the
    // name.
    static Elf Make(bool is64, bool bigEndian, const std::string* interpreter) {
        Elf elf{is64, bigEndian, {}};
        elf.bytes.assign(elf.HeaderSize(), 0);
        std::memcpy(elf.bytes.data(), ELFMAG, SELFMAG);
        elf.bytes[EI_CLASS] = is64 ? ELFCLASS64 : ELFCLASS32;
        elf.bytes[EI_DATA] = bigEndian ? ELFDATA2MSB : ELFDATA2LSB;
        elf.bytes[EI_VERSION] = EV_CURRENT;
        elf.Put(16, ET_DYN, 2);
        const std::size_t count = interpreter != nullptr ? 2 : 1;
        elf.Put(elf.PhoffAt(), elf.HeaderSize(), elf.Word());
        elf.Put(elf.PhentsizeAt(), elf.EntrySize(), 2);
        elf.Put(elf.PhnumAt(), count, 2);
        // The table must have its full size before the name is appended, because the name's offset
        // is taken from the image size. Fields not set afterwards stay zero.
        elf.bytes.resize(elf.EntryAt(count), 0);
        elf.Put(elf.EntryAt(0), PT_LOAD, 4);
        if (interpreter != nullptr) {
            const std::size_t name = elf.bytes.size();
            elf.Put(elf.EntryAt(1), PT_INTERP, 4);
            elf.Put(elf.POffsetAt(1), name, elf.Word());
            // p_filesz counts the terminating NUL, so 17 characters are recorded as 18 bytes.
            elf.Put(elf.PFileszAt(1), interpreter->size() + 1, elf.Word());
            elf.bytes.insert(elf.bytes.end(), interpreter->begin(), interpreter->end());
            elf.bytes.push_back(0);
        }
        return elf;
    }
};

// Passes the image through a real file, since the reader takes a descriptor. The descriptor is
// opened and closed here, and the result is returned by value, so it outlives the temporary
// directory.
Quellon::Linux::ProgramInterpreter Read(const std::vector<std::uint8_t>& bytes) {
    TestSupport::TempDirectory directory;
    const auto file = directory.Write("program", bytes);
    const int opened = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(opened, 0);
    auto result = ReadProgramInterpreter(opened);
    ::close(opened);
    return result;
}

TEST(ProgramInterpreterTest, ReadsTheInterpreterOfEveryClassAndByteOrder) {
    const std::string interpreter = "/lib/ld-test.so.1";
    for (const bool is64 : {false, true}) {
        for (const bool bigEndian : {false, true}) {
            SCOPED_TRACE(std::string(is64 ? "ELF64" : "ELF32") + (bigEndian ? " MSB" : " LSB"));
            const auto dynamic = Read(Elf::Make(is64, bigEndian, &interpreter).bytes);
            EXPECT_EQ(dynamic.fault, "");
            EXPECT_EQ(dynamic.interpreter, interpreter);
            // A program without PT_INTERP is valid: both texts are empty, so an empty interpreter
            // alone does not signal a fault.
            const auto standalone = Read(Elf::Make(is64, bigEndian, nullptr).bytes);
            EXPECT_EQ(standalone.fault, "");
            EXPECT_EQ(standalone.interpreter, "");
        }
    }
}

TEST(ProgramInterpreterTest, MalformedHeadersAreRefusedWithTheirReason) {
    const std::string interpreter = "/lib/ld-test.so.1";
    struct Case {
        const char* what;
        bool is64;
        // Changes a well-formed image in place, so that each case departs from a readable file in
        // a known way.
        std::function<void(Elf&)> damage;
        const char* fault;
    };
    // Truncates the image. 10 bytes end inside the 16-byte identification, while 40 bytes hold it
    // but fall short of both the 64-byte ELF64 and the 52-byte ELF32 header.
    const auto cut = [](std::size_t size) { return [size](Elf& e) { e.bytes.resize(size); }; };
    // The wrapping offsets catch a bounds check that simply adds offset and size. A table at 2^64
    // - 17 plus its 112 bytes wraps to 95, and a name at 2^64 - 5 plus 18 wraps to 13; both sums
    // lie below the file size of 194. The plain overruns are 64 + 40 * 56 = 2304 for the table and
    // 176 + 200 = 376 for the name. The empty name is made by zeroing its first byte, 18 from the
    // end.
    const Case cases[] = {
        {"empty file", true, cut(0), "it is not an ELF executable"},
        {"a shell script", true,
         [](Elf& e) {
             e.bytes.assign({'#', '!', '/', 'b'});
         },
         "it is not an ELF executable"},
        {"file ends inside the identification", true, cut(10), "it is not an ELF executable"},
        {"file ends inside the ELF64 header", true, cut(40), "the file ends inside it"},
        {"file ends inside the ELF32 header", false, cut(40), "the file ends inside it"},
        {"unknown class", true, [](Elf& e) { e.bytes[EI_CLASS] = 3; }, "unknown class"},
        {"unknown byte order", true, [](Elf& e) { e.bytes[EI_DATA] = 0; }, "unknown byte order"},
        {"relocatable object", true, [](Elf& e) { e.Put(16, ET_REL, 2); },
         "it is not an ELF executable (type 1)"},
        {"entry size not the class's", true, [](Elf& e) { e.Put(e.PhentsizeAt(), 32, 2); },
         "program headers of 32 bytes"},
        {"no program headers", false, [](Elf& e) { e.Put(e.PhnumAt(), 0, 2); },
         "0 program headers"},
        {"table larger than the kernel reads", true, [](Elf& e) { e.Put(e.PhnumAt(), 0xffff, 2); },
         "65535 program headers"},
        {"table past the end", true, [](Elf& e) { e.Put(e.PhnumAt(), 40, 2); },
         "the program headers run past the end of the file"},
        {"table offset wraps around", true,
         [](Elf& e) { e.Put(e.PhoffAt(), ~std::uint64_t{0} - 16, 8); },
         "the program headers run past the end of the file"},
        {"ELF32 table offset past the end", false,
         [](Elf& e) { e.Put(e.PhoffAt(), 0xfffffff0u, 4); },
         "the program headers run past the end of the file"},
        {"name past the end", true, [](Elf& e) { e.Put(e.PFileszAt(1), 200, 8); }, "does not fit"},
        {"name offset wraps around", true,
         [](Elf& e) { e.Put(e.POffsetAt(1), ~std::uint64_t{0} - 4, 8); }, "does not fit"},
        {"ELF32 name offset past the end", false,
         [](Elf& e) { e.Put(e.POffsetAt(1), 0xffffff00u, 4); }, "does not fit"},
        {"name of one byte", true, [](Elf& e) { e.Put(e.PFileszAt(1), 1, 8); }, "does not fit"},
        {"name longer than a path", true, [](Elf& e) { e.Put(e.PFileszAt(1), 4097, 8); },
         "does not fit"},
        {"name without its NUL", true, [](Elf& e) { e.bytes.back() = 'x'; },
         "is not a terminated text"},
        {"empty name", true, [](Elf& e) { e.bytes[e.bytes.size() - 18] = 0; },
         "is not a terminated text"},
        {"two interpreters", true,
         [](Elf& e) {
             // Copies the PT_INTERP entry over PT_LOAD, so two entries name the same valid text
             // and their number is what is left to object to.
             std::memmove(&e.bytes[e.EntryAt(0)], &e.bytes[e.EntryAt(1)], e.EntrySize());
         },
         "more than one interpreter"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case so that damage does not add up; these cases all use
        // little-endian images.
        Elf elf = Elf::Make(c.is64, false, &interpreter);
        c.damage(elf);
        const auto result = Read(elf.bytes);
        // Matches part of the message, so the expected texts can leave out details around them;
        // the full fault is printed on a mismatch.
        EXPECT_NE(result.fault.find(c.fault), std::string::npos) << result.fault;
        EXPECT_EQ(result.interpreter, "");
    }
}

}  // namespace
