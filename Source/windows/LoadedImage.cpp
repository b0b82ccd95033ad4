#include "LoadedImage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <optional>
#include <vector>

#include "ImageComparison.h"

namespace Quellon::Platform {
namespace {

// A module of this process, read in place; only what lies in the module's own mapping.
class ModuleImage : public Quellon::Windows::MappedImage {
  public:
    explicit ModuleImage(HMODULE module) : base_(reinterpret_cast<const unsigned char*>(module)) {}

    std::uintptr_t Base() const override { return reinterpret_cast<std::uintptr_t>(base_); }

    bool Read(std::uint32_t rva, void* into, std::size_t size) const override {
        const unsigned char* address = base_ + rva;
        for (std::size_t left = size; left > 0;) {
            MEMORY_BASIC_INFORMATION region{};
            if (::VirtualQuery(address, &region, sizeof region) == 0 ||
                region.AllocationBase != base_ || region.State != MEM_COMMIT ||
                (region.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0) {
                return false;
            }
            const auto end =
                static_cast<const unsigned char*>(region.BaseAddress) + region.RegionSize;
            const std::size_t here = static_cast<std::size_t>(end - address);
            if (here >= left) break;
            address = end;
            left -= here;
        }
        std::memcpy(into, base_ + rva, size);
        return true;
    }

  private:
    const unsigned char* base_;
};

// The function that the loader binds for an import: the module of that name that this process
// has, asked for the function by name or ordinal.
std::uintptr_t ResolveImport(const std::string& module, const std::string& name, WORD ordinal) {
    HMODULE imported = ::GetModuleHandleA(module.c_str());
    if (imported == nullptr) return 0;
    const FARPROC function =
        ::GetProcAddress(imported, name.empty() ? MAKEINTRESOURCEA(ordinal) : name.c_str());
    return reinterpret_cast<std::uintptr_t>(function);
}

// The name of the file that `module` is mapped from, as the system gives it; empty, with the
// system's error set, when it cannot tell. Asked of NtQueryVirtualMemory, the call behind
// GetMappedFileNameW, with room for the longest name: Wine's GetMappedFileNameW fails on any
// name longer than MAX_PATH, whatever buffer it is given.
std::wstring MappedFileName(HMODULE module) {
    using Query = LONG(NTAPI*)(HANDLE, PVOID, int, PVOID, SIZE_T, PSIZE_T);
    constexpr int kMemoryMappedFilenameInformation = 2;
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto query = ntdll == nullptr ? nullptr
                                        : reinterpret_cast<Query>(reinterpret_cast<void*>(
                                              ::GetProcAddress(ntdll, "NtQueryVirtualMemory")));
    if (query == nullptr) return {};
    // A UNICODE_STRING and its text: a length, a capacity and a pointer into the same buffer.
    struct Name {
        USHORT length;
        USHORT capacity;
        PWSTR text;
    };
    std::vector<ULONG_PTR> buffer((sizeof(Name) + 65536 + sizeof(ULONG_PTR)) / sizeof(ULONG_PTR));
    SIZE_T got = 0;
    const LONG status = query(::GetCurrentProcess(), module, kMemoryMappedFilenameInformation,
                              buffer.data(), buffer.size() * sizeof(ULONG_PTR), &got);
    if (status < 0) {
        ::SetLastError(static_cast<DWORD>(status));
        return {};
    }
    Name name;
    std::memcpy(&name, buffer.data(), sizeof name);
    if (name.text == nullptr || name.length == 0) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return {};
    }
    return std::wstring(name.text, name.length / sizeof(wchar_t));
}

// A path that CreateFileW opens for a name in the system's own form: `\??\X:\...` is the drive
// path itself; `\Device\...` is given the drive letter whose device it is, or else opened
// through the global root.
std::wstring OpenablePath(const std::wstring& name) {
    if (name.rfind(L"\\??\\", 0) == 0) return L"\\\\?\\" + name.substr(4);
    if (name.rfind(L"\\Device\\", 0) != 0) return {};
    wchar_t device[MAX_PATH];
    for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
        const wchar_t drive[] = {letter, L':', L'\0'};
        if (::QueryDosDeviceW(drive, device, MAX_PATH) == 0) continue;
        const std::wstring prefix = device;
        if (!prefix.empty() && name.size() > prefix.size() && name.rfind(prefix, 0) == 0 &&
            name[prefix.size()] == L'\\') {
            return L"\\\\?\\" + std::wstring(drive) + name.substr(prefix.size());
        }
    }
    return L"\\\\?\\GLOBALROOT" + name;
}

// Whether the image mapped at `module` comes from the open `file`, asked of the system by the
// files themselves and never by a name (NtAreMappedFilesTheSame, against a view of `file`); empty
// when the system cannot tell.
std::optional<bool> MappedFrom(HMODULE module, HANDLE file) {
    using Compare = LONG(NTAPI*)(PVOID, PVOID);
    constexpr LONG kNotSameDevice = static_cast<LONG>(0xC00000D4);
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto compare = ntdll == nullptr
                             ? nullptr
                             : reinterpret_cast<Compare>(reinterpret_cast<void*>(
                                   ::GetProcAddress(ntdll, "NtAreMappedFilesTheSame")));
    if (compare == nullptr) return std::nullopt;
    HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) return std::nullopt;
    // Any view of the file will do: a page of it, not the whole of a large file.
    void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 1);
    ::CloseHandle(mapping);
    if (view == nullptr) return std::nullopt;
    const LONG status = compare(module, view);
    ::UnmapViewOfFile(view);
    if (status == 0) return true;
    if (status == kNotSameDevice) return false;
    return std::nullopt;
}

bool ReadChunk(HANDLE file, std::uint64_t offset, unsigned char* into, DWORD size) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    return ::ReadFile(file, into, size, &got, &at) != 0 && got == size;
}

// Whether two open files hold the same bytes; empty when one cannot be read.
std::optional<bool> SameBytes(HANDLE a, HANDLE b) {
    LARGE_INTEGER first{};
    LARGE_INTEGER second{};
    if (::GetFileSizeEx(a, &first) == 0 || ::GetFileSizeEx(b, &second) == 0) return std::nullopt;
    if (first.QuadPart != second.QuadPart) return false;
    constexpr DWORD kChunk = 1 << 20;
    std::vector<unsigned char> x(kChunk);
    std::vector<unsigned char> y(kChunk);
    for (std::uint64_t offset = 0; offset < static_cast<std::uint64_t>(first.QuadPart);
         offset += kChunk) {
        const auto size = static_cast<DWORD>(
            std::min<std::uint64_t>(kChunk, static_cast<std::uint64_t>(first.QuadPart) - offset));
        if (!ReadChunk(a, offset, x.data(), size) || !ReadChunk(b, offset, y.data(), size)) {
            return std::nullopt;
        }
        if (std::memcmp(x.data(), y.data(), size) != 0) return false;
    }
    return true;
}

}  // namespace

std::wstring BackingFileDifference(HMODULE module, const std::wstring& mappedName, HANDLE file) {
    const auto fromHeld = MappedFrom(module, file);
    if (!fromHeld)
        return L"the system cannot tell whether the module is mapped from the verified file";
    if (*fromHeld) return {};
    // Another file: the one the system names, if that name still leads to the file mapped.
    const std::wstring another = L"the module is mapped from another file than the verified one";
    if (mappedName.empty()) return another + L", and the system cannot tell which";
    const std::wstring path = OpenablePath(mappedName);
    if (path.empty()) return another + L", and its name " + mappedName + L" cannot be opened";
    // Sharing read access only: the file cannot change while it is compared.
    HANDLE backing = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (backing == INVALID_HANDLE_VALUE) {
        return another + L", and its name " + mappedName + L" cannot be opened (error " +
               std::to_wstring(::GetLastError()) + L")";
    }
    const auto named = MappedFrom(module, backing);
    const auto same = named && *named ? SameBytes(backing, file) : std::nullopt;
    ::CloseHandle(backing);
    if (!named || !*named) {
        return another + L", and " + mappedName + L" is not that file (any more)";
    }
    if (!same) return another + L", " + mappedName + L", which cannot be compared with it";
    if (!*same)
        return L"the module is mapped from " + mappedName + L", which is not the verified file";
    return {};
}

std::wstring ModuleDifference(HMODULE module, HANDLE file) {
    const Quellon::Windows::ImportResolver resolve = ResolveImport;
    const std::wstring difference =
        Quellon::Windows::ImageDifference(ModuleImage(module), file, &resolve);
    if (!difference.empty()) return difference;
    const std::wstring mapped = MappedFileName(module);
    wchar_t status[16];
    std::swprintf(status, 16, L"0x%08lx", ::GetLastError());
    const std::wstring backing = BackingFileDifference(module, mapped, file);
    return backing.empty() || !mapped.empty() ? backing : backing + L" (status " + status + L")";
}

}  // namespace Quellon::Platform
