#include "LoadedImage.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <vector>

namespace Quellon::Platform {
namespace {

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxSections = 96;

bool ReadAt(HANDLE file, std::uint64_t offset, void* buffer, std::size_t count) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const DWORD ask = static_cast<DWORD>(count < (1u << 30) ? count : (1u << 30));
        DWORD got = 0;
        if (::ReadFile(file, bytes, ask, &got, &at) == 0 || got == 0) return false;
        bytes += got;
        offset += got;
        count -= got;
    }
    return true;
}

// The parts of a PE image's headers that the comparison needs.
struct ImageLayout {
    std::uint64_t imageBase = 0;
    std::uint32_t imageSize = 0;
    IMAGE_DATA_DIRECTORY relocations{};
    IMAGE_DATA_DIRECTORY importAddresses{};
    std::vector<IMAGE_SECTION_HEADER> sections;
};

// Reads the layout from `headers`, `size` bytes of an image's start (file or memory alike).
bool ParseLayout(const unsigned char* headers, std::size_t size, ImageLayout& layout) {
    if (size < sizeof(IMAGE_DOS_HEADER)) return false;
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, headers, sizeof dos);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) return false;
    const std::size_t nt = static_cast<std::size_t>(dos.e_lfanew);
    if (nt > size || size - nt < sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER) + sizeof(WORD)) {
        return false;
    }
    DWORD signature;
    std::memcpy(&signature, headers + nt, sizeof signature);
    IMAGE_FILE_HEADER fileHeader;
    std::memcpy(&fileHeader, headers + nt + sizeof signature, sizeof fileHeader);
    const std::size_t optional = nt + sizeof signature + sizeof fileHeader;
    WORD magic;
    std::memcpy(&magic, headers + optional, sizeof magic);
    if (signature != IMAGE_NT_SIGNATURE || fileHeader.NumberOfSections > kMaxSections ||
        size - optional < fileHeader.SizeOfOptionalHeader) {
        return false;
    }
    const IMAGE_DATA_DIRECTORY* directories = nullptr;
    DWORD directoryCount = 0;
    // The optional header of a 32-bit or a 64-bit image, whose fields differ only in width.
    const auto take = [&](auto header) {
        if (fileHeader.SizeOfOptionalHeader < sizeof header) return false;
        std::memcpy(&header, headers + optional, sizeof header);
        layout.imageBase = header.ImageBase;
        layout.imageSize = header.SizeOfImage;
        directoryCount = header.NumberOfRvaAndSizes;
        directories = reinterpret_cast<const IMAGE_DATA_DIRECTORY*>(
            headers + optional + offsetof(decltype(header), DataDirectory));
        return true;
    };
    if (!(magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC   ? take(IMAGE_OPTIONAL_HEADER32{})
          : magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC ? take(IMAGE_OPTIONAL_HEADER64{})
                                                   : false)) {
        return false;
    }
    auto directory = [&](DWORD index) {
        IMAGE_DATA_DIRECTORY entry{};
        if (index < directoryCount && index < IMAGE_NUMBEROF_DIRECTORY_ENTRIES) {
            std::memcpy(&entry, directories + index, sizeof entry);
        }
        return entry;
    };
    layout.relocations = directory(IMAGE_DIRECTORY_ENTRY_BASERELOC);
    layout.importAddresses = directory(IMAGE_DIRECTORY_ENTRY_IAT);
    const std::size_t table = optional + fileHeader.SizeOfOptionalHeader;
    const std::size_t count = fileHeader.NumberOfSections;
    if (size - table < count * sizeof(IMAGE_SECTION_HEADER)) return false;
    layout.sections.resize(count);
    std::memcpy(layout.sections.data(), headers + table, count * sizeof(IMAGE_SECTION_HEADER));
    return true;
}

bool SameSections(const ImageLayout& a, const ImageLayout& b) {
    if (a.sections.size() != b.sections.size()) return false;
    for (std::size_t i = 0; i < a.sections.size(); ++i) {
        const auto& x = a.sections[i];
        const auto& y = b.sections[i];
        if (x.VirtualAddress != y.VirtualAddress || x.Misc.VirtualSize != y.Misc.VirtualSize ||
            x.SizeOfRawData != y.SizeOfRawData || x.Characteristics != y.Characteristics) {
            return false;
        }
    }
    return true;
}

// The file offset of `rva`, where a section's raw data holds it.
bool FileOffset(const ImageLayout& layout, std::uint32_t rva, std::uint32_t length,
                std::uint32_t& offset) {
    for (const auto& section : layout.sections) {
        if (rva >= section.VirtualAddress && rva - section.VirtualAddress < section.SizeOfRawData &&
            section.SizeOfRawData - (rva - section.VirtualAddress) >= length) {
            offset = section.PointerToRawData + (rva - section.VirtualAddress);
            return true;
        }
    }
    return false;
}

// Whether the module's memory from `address` on, `size` bytes, can be read.
bool Readable(const unsigned char* address, std::size_t size) {
    while (size > 0) {
        MEMORY_BASIC_INFORMATION region{};
        if (::VirtualQuery(address, &region, sizeof region) == 0 || region.State != MEM_COMMIT ||
            (region.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0) {
            return false;
        }
        const auto end = static_cast<const unsigned char*>(region.BaseAddress) + region.RegionSize;
        const std::size_t here = static_cast<std::size_t>(end - address);
        if (here >= size) return true;
        address = end;
        size -= here;
    }
    return true;
}

std::wstring Hex(std::uint64_t value) {
    wchar_t text[24];
    std::swprintf(text, sizeof text / sizeof text[0], L"0x%llx",
                  static_cast<unsigned long long>(value));
    return text;
}

std::wstring SectionName(const IMAGE_SECTION_HEADER& section) {
    std::wstring name;
    for (const BYTE c : section.Name) {
        if (c == 0) break;
        name += static_cast<wchar_t>(c);
    }
    return name;
}

}  // namespace

std::wstring ImageDifference(HMODULE module, HANDLE file) {
    const auto* base = reinterpret_cast<const unsigned char*>(module);
    LARGE_INTEGER fileSize{};
    if (::GetFileSizeEx(file, &fileSize) == 0) return L"the verified file's size cannot be read";
    std::vector<unsigned char> headers(
        static_cast<std::size_t>(std::min<LONGLONG>(fileSize.QuadPart, kMaxHeaderBytes)));
    ImageLayout fromFile;
    if (!ReadAt(file, 0, headers.data(), headers.size()) ||
        !ParseLayout(headers.data(), headers.size(), fromFile)) {
        return L"the verified file is not a PE image";
    }
    MEMORY_BASIC_INFORMATION region{};
    if (::VirtualQuery(base, &region, sizeof region) == 0 || region.State != MEM_COMMIT) {
        return L"the module's headers cannot be read";
    }
    const std::size_t mappedHeaders = std::min<std::size_t>(
        kMaxHeaderBytes,
        static_cast<std::size_t>(static_cast<const unsigned char*>(region.BaseAddress) +
                                 region.RegionSize - base));
    ImageLayout inMemory;
    if (!Readable(base, mappedHeaders) || !ParseLayout(base, mappedHeaders, inMemory)) {
        return L"the module's headers are not a PE image's";
    }
    if (inMemory.imageSize != fromFile.imageSize || !SameSections(inMemory, fromFile)) {
        return L"the module's layout is not the verified file's";
    }

    // The fixups the loader applied, as the file's relocation blocks list them.
    const std::uint64_t delta = reinterpret_cast<std::uintptr_t>(base) - fromFile.imageBase;
    std::vector<std::uint32_t> fixups32;
    std::vector<std::uint32_t> fixups64;
    if (delta != 0 && fromFile.relocations.Size != 0) {
        std::uint32_t offset = 0;
        if (!FileOffset(fromFile, fromFile.relocations.VirtualAddress, fromFile.relocations.Size,
                        offset)) {
            return L"the verified file's relocations are outside its sections";
        }
        std::vector<unsigned char> blocks(fromFile.relocations.Size);
        if (!ReadAt(file, offset, blocks.data(), blocks.size())) {
            return L"the verified file's relocations cannot be read";
        }
        for (std::size_t at = 0; at + sizeof(IMAGE_BASE_RELOCATION) <= blocks.size();) {
            IMAGE_BASE_RELOCATION block;
            std::memcpy(&block, blocks.data() + at, sizeof block);
            if (block.SizeOfBlock < sizeof block || block.SizeOfBlock > blocks.size() - at) {
                return L"the verified file's relocations are malformed";
            }
            for (std::size_t entry = at + sizeof block; entry + 2 <= at + block.SizeOfBlock;
                 entry += 2) {
                WORD value;
                std::memcpy(&value, blocks.data() + entry, sizeof value);
                const std::uint32_t rva = block.VirtualAddress + (value & 0x0FFF);
                switch (value >> 12) {
                    case IMAGE_REL_BASED_ABSOLUTE:
                        break;
                    case IMAGE_REL_BASED_HIGHLOW:
                        fixups32.push_back(rva);
                        break;
                    case IMAGE_REL_BASED_DIR64:
                        fixups64.push_back(rva);
                        break;
                    default:
                        return L"the verified file has relocations of a kind not compared";
                }
            }
            at += block.SizeOfBlock;
        }
    }

    const std::uint32_t iatStart = fromFile.importAddresses.VirtualAddress;
    const std::uint32_t iatEnd = iatStart + fromFile.importAddresses.Size;
    if (iatEnd < iatStart || iatEnd > fromFile.imageSize ||
        (iatEnd > iatStart && !Readable(base + iatStart, iatEnd - iatStart))) {
        return L"the module's import address table cannot be read";
    }
    // The GNU runtime's pseudo-relocations: at start-up it points a reference to an import slot
    // at the imported object itself (data that a program imports from a DLL, such as the C++
    // runtime's thread-local variables), in code as well. Such a word differs from the file by
    // exactly (imported address - slot address) for one of the import slots.
    std::vector<std::uint32_t> redirections;
    for (std::uint32_t slot = iatStart; slot + sizeof(std::uintptr_t) <= iatEnd;
         slot += sizeof(std::uintptr_t)) {
        std::uintptr_t target;
        std::memcpy(&target, base + slot, sizeof target);
        if (target != 0) {
            redirections.push_back(
                static_cast<std::uint32_t>(target - reinterpret_cast<std::uintptr_t>(base + slot)));
        }
    }
    std::sort(redirections.begin(), redirections.end());
    auto redirected = [&](const unsigned char* mapped, const unsigned char* original,
                          std::uint32_t at, std::uint32_t length) {
        if (at > length - 4 || length < 4) return false;
        std::uint32_t now;
        std::uint32_t before;
        std::memcpy(&now, mapped + at, sizeof now);
        std::memcpy(&before, original + at, sizeof before);
        return std::binary_search(redirections.begin(), redirections.end(), now - before);
    };
    std::vector<unsigned char> expected;
    for (const auto& section : fromFile.sections) {
        if ((section.Characteristics & IMAGE_SCN_MEM_WRITE) != 0) continue;
        const std::uint32_t virtualSize =
            section.Misc.VirtualSize != 0 ? section.Misc.VirtualSize : section.SizeOfRawData;
        const std::uint32_t length = std::min<std::uint32_t>(virtualSize, section.SizeOfRawData);
        if (length == 0) continue;
        if (static_cast<std::uint64_t>(section.VirtualAddress) + length > fromFile.imageSize) {
            return L"the verified file's section " + SectionName(section) +
                   L" lies outside its image";
        }
        expected.resize(length);
        if (!ReadAt(file, section.PointerToRawData, expected.data(), length)) {
            return L"the verified file's section " + SectionName(section) + L" cannot be read";
        }
        const std::uint32_t start = section.VirtualAddress;
        auto apply = [&](const std::vector<std::uint32_t>& fixups, auto width) {
            using Word = decltype(width);
            for (const std::uint32_t rva : fixups) {
                if (rva < start || rva - start > length - sizeof(Word) || length < sizeof(Word)) {
                    continue;
                }
                Word word;
                std::memcpy(&word, expected.data() + (rva - start), sizeof word);
                word = static_cast<Word>(word + static_cast<Word>(delta));
                std::memcpy(expected.data() + (rva - start), &word, sizeof word);
            }
        };
        apply(fixups32, std::uint32_t{});
        apply(fixups64, std::uint64_t{});
        const unsigned char* mapped = base + start;
        if (!Readable(mapped, length)) {
            return L"the module's section " + SectionName(section) + L" cannot be read";
        }
        for (std::uint32_t i = 0; i < length; ++i) {
            const std::uint32_t rva = start + i;
            if ((rva >= iatStart && rva < iatEnd) || mapped[i] == expected[i]) continue;
            // The word that holds the first differing byte, wherever in it that byte is.
            bool explained = false;
            for (std::uint32_t back = 0; back < 4 && back <= i && !explained; ++back) {
                if (redirected(mapped, expected.data(), i - back, length)) {
                    explained = true;
                    i = i - back + 3;
                }
            }
            if (!explained) {
                return L"the module's section " + SectionName(section) + L" differs from the " +
                       L"verified file at " + Hex(rva);
            }
        }
    }
    return {};
}

}  // namespace Quellon::Platform
