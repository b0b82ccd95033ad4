// Stand-ins of the product utility library in the host's folder, loaded before the plug-in asks
// for the library: each keeps the signed file's image size, sections and read-only bytes and
// changes one thing that the loader or the runtime reads elsewhere. The plug-in must refuse every
// one of them (577, naming what differs) and still reuse a byte-identical copy. Also the
// comparison that the scanner's start makes of a program created suspended.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ImageComparison.h"
#include "LoadQuellonSignedBinary.h"
#include "LoadedImage.h"
#include "Platform.h"
#include "WindowsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace WindowsTest;

constexpr wchar_t kLibrary[] = L"QuellonProductUtilities.dll";

// The bytes of a PE file, with what the stand-ins change in it.
struct PeBytes {
    explicit PeBytes(const std::wstring& path) {
        const std::string text = ReadAll(path);
        bytes.assign(text.begin(), text.end());
        std::memcpy(&nt, &bytes[0x3C], 4);
        optional = nt + 4 + sizeof(IMAGE_FILE_HEADER);
        IMAGE_FILE_HEADER header;
        std::memcpy(&header, &bytes[nt + 4], sizeof header);
        sectionTable = optional + header.SizeOfOptionalHeader;
        sections.resize(header.NumberOfSections);
        std::memcpy(sections.data(), &bytes[sectionTable],
                    sections.size() * sizeof(IMAGE_SECTION_HEADER));
    }
    void Save(const std::wstring& path) const {
        fs::remove(path);
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        ::CloseHandle(file);
        ASSERT_EQ(written, bytes.size());
    }
    IMAGE_OPTIONAL_HEADER32 Optional() const {
        IMAGE_OPTIONAL_HEADER32 header;
        std::memcpy(&header, &bytes[optional], sizeof header);
        return header;
    }
    std::uint32_t DirectoryField(int index) const {
        return optional +
               static_cast<std::uint32_t>(offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory)) +
               index * static_cast<std::uint32_t>(sizeof(IMAGE_DATA_DIRECTORY));
    }
    const IMAGE_SECTION_HEADER& Section(const char* name) const {
        for (const auto& section : sections) {
            if (std::strncmp(reinterpret_cast<const char*>(section.Name), name, 8) == 0) {
                return section;
            }
        }
        ADD_FAILURE() << "no section " << name;
        return sections.front();
    }
    std::uint32_t Offset(std::uint32_t rva) const {
        for (const auto& section : sections) {
            if (rva >= section.VirtualAddress &&
                rva < section.VirtualAddress + section.SizeOfRawData) {
                return section.PointerToRawData + (rva - section.VirtualAddress);
            }
        }
        ADD_FAILURE() << "no file offset for RVA " << rva;
        return 0;
    }
    std::uint32_t Word(std::uint32_t offset) const {
        std::uint32_t value;
        std::memcpy(&value, &bytes[offset], 4);
        return value;
    }
    void SetWord(std::uint32_t offset, std::uint32_t value) {
        std::memcpy(&bytes[offset], &value, 4);
    }

    std::vector<unsigned char> bytes;
    std::uint32_t nt = 0;
    std::uint32_t optional = 0;
    std::uint32_t sectionTable = 0;
    std::vector<IMAGE_SECTION_HEADER> sections;
};

// The plug-in's folder and a host folder, each with the product's modules as built; the host's
// copy of the product utility library is what each test makes of it.
class StandInTest : public testing::Test {
  protected:
    void SetUp() override {
        for (const std::wstring& folder : {plugin, host}) {
            fs::create_directories(folder);
            for (const auto& entry : fs::directory_iterator(FromBuildTree(PLUGIN_DIRECTORY))) {
                if (entry.path().extension() == L".dll") {
                    fs::copy_file(entry.path(), folder + L"/" + entry.path().filename().wstring());
                }
            }
        }
        fs::copy_file(FromBuildTree(MBHOST_PATH), host + L"/mbhost.exe");
    }

    // Loads the host's copy as the host would, then has the plug-in's loader load the signed
    // library; gives what the loader returned and frees both.
    HMODULE LoadBesideHostsCopy(HMODULE& hosts) {
        // Its imports are looked for beside it first, as beside the host's program.
        // (which takes only backslashes for that).
        std::wstring path = hostCopy;
        for (auto& c : path) c = c == L'/' ? L'\\' : c;
        hosts = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        EXPECT_NE(hosts, nullptr) << "the stand-in does not load (error " << ::GetLastError()
                                  << ")";
        if (hosts == nullptr) return nullptr;
        const auto result = Quellon::Utilities::LoadSignedModule(Narrow(signedFile));
        error = Quellon::Platform::LastError();
        failure = Quellon::Platform::LastLoadFailure();
        if (result.module != nullptr) ::FreeLibrary(result.module);
        ::FreeLibrary(hosts);
        EXPECT_EQ(::GetModuleHandleW(kLibrary), nullptr) << "a reference was kept";
        return result.module;
    }

    Scratch scratch;
    const std::wstring plugin = scratch / L"plugin";
    const std::wstring host = scratch / L"host";
    const std::wstring signedFile = plugin + L"/" + kLibrary;
    const std::wstring hostCopy = host + L"/" + kLibrary;
    DWORD error = 0;
    std::string failure;
};

TEST_F(StandInTest, StandInsThatDifferOutsideTheReadOnlySectionsAreRefused) {
    const PeBytes original(signedFile);
    const auto optional = original.Optional();
    const auto& tls = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
    const std::uint32_t tlsAt = original.Offset(tls.VirtualAddress);
    const std::uint32_t callbacks = original.Offset(original.Word(tlsAt + 12) - optional.ImageBase);
    ASSERT_NE(original.Word(callbacks + 4), 0u) << "the library has fewer than two TLS callbacks";

    const struct {
        const char* what;
        std::function<void(PeBytes&)> change;
        const char* reason;
    } cases[] = {
        // .CRT is writable: the loader calls what it finds there.
        {"the TLS callbacks swapped",
         [&](PeBytes& pe) {
             const std::uint32_t first = pe.Word(callbacks);
             pe.SetWord(callbacks, pe.Word(callbacks + 4));
             pe.SetWord(callbacks + 4, first);
         },
         "the image's TLS callbacks differ"},
        {"the TLS directory's zero fill grown",
         [&](PeBytes& pe) { pe.SetWord(tlsAt + 16, pe.Word(tlsAt + 16) + 16); },
         "the image's TLS directory differs"},
        // .idata is writable: the loader loads what it names, and runs its DllMain.
        {"an import from another DLL",
         [&](PeBytes& pe) {
             const std::uint32_t imports =
                 pe.Offset(optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress);
             for (std::uint32_t at = imports;; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
                 const std::uint32_t name = pe.Word(at + 12);
                 ASSERT_NE(name, 0u) << "the library does not import WS2_32.dll";
                 char* text = reinterpret_cast<char*>(&pe.bytes[pe.Offset(name)]);
                 if (std::strcmp(text, "WS2_32.dll") == 0) {
                     text[5] = 'X';
                     break;
                 }
             }
         },
         "the image's import table (the name WS2_32.dll) differs"},
        // An export table of the stand-in's own in the header's slack.
        {"the export directory moved into the headers",
         [&](PeBytes& pe) {
             const auto& exports = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
             const std::uint32_t slack = static_cast<std::uint32_t>(
                 pe.sectionTable + pe.sections.size() * sizeof(IMAGE_SECTION_HEADER) + 8);
             ASSERT_LE(slack + sizeof(IMAGE_EXPORT_DIRECTORY), optional.SizeOfHeaders);
             std::memcpy(&pe.bytes[slack], &pe.bytes[pe.Offset(exports.VirtualAddress)],
                         sizeof(IMAGE_EXPORT_DIRECTORY));
             pe.SetWord(pe.DirectoryField(IMAGE_DIRECTORY_ENTRY_EXPORT), slack);
         },
         "the image's headers differ"},
        // Mapped with .text, executable, but declared by no section.
        {"code in the padding after .text",
         [&](PeBytes& pe) {
             const auto& text = pe.Section(".text");
             ASSERT_LT(text.Misc.VirtualSize + 4, text.SizeOfRawData) << "no padding after .text";
             pe.bytes[text.PointerToRawData + text.Misc.VirtualSize + 4] ^= 0xCC;
         },
         "the image's section .text (past its declared size) differs"},
    };
    PlantedMarker marker(scratch / L"planted-ran.txt");
    fs::copy_file(FromBuildTree(PLANTED_LIBRARY_PATH), host + L"/WS2_3X.dll");
    for (const auto& c : cases) {
        PeBytes standIn = original;
        c.change(standIn);
        standIn.Save(hostCopy);
        HMODULE hosts = nullptr;
        EXPECT_EQ(LoadBesideHostsCopy(hosts), nullptr) << c.what;
        EXPECT_EQ(error, 577u) << c.what;
        EXPECT_NE(failure.find("a module that is not the verified file is already loaded as "
                               "QuellonProductUtilities.dll: " +
                               std::string(c.reason)),
                  std::string::npos)
            << c.what << ": " << failure;
    }
    // The stand-in's import was loaded, and ran, before the plug-in could look.
    EXPECT_EQ(marker.Lines(), "planted DLL ran\n");
}

// The old tolerance for the GNU runtime's pseudo-relocations let a word of code differ from the
// file by (value of an import slot - address of that slot); with the list applied from the file
// such a word is a difference like any other. The host's copy changes its own code that way once
// loaded, as a stand-in's start-up code could at whatever address it was loaded.
TEST_F(StandInTest, CodeChangedByTheValueOfAnImportSlotIsRefused) {
    HMODULE hosts = ::LoadLibraryW(hostCopy.c_str());
    ASSERT_NE(hosts, nullptr);
    const auto base = reinterpret_cast<std::uintptr_t>(hosts);
    const std::uint32_t slot =
        PeBytes(signedFile).Optional().DataDirectory[IMAGE_DIRECTORY_ENTRY_IAT].VirtualAddress;
    std::uint32_t slotValue;
    std::memcpy(&slotValue, reinterpret_cast<const void*>(base + slot), 4);
    auto* code = reinterpret_cast<unsigned char*>(::GetProcAddress(
        hosts,
        "_ZN7Quellon9Utilities6Loader16VerifySignedFileERKNSt7__cxx1112basic_stringIwSt11char_"
        "traitsIwESaIwEEE"));
    ASSERT_NE(code, nullptr);
    DWORD protection = 0;
    ASSERT_NE(::VirtualProtect(code, 4, PAGE_EXECUTE_READWRITE, &protection), 0);
    std::uint32_t word;
    std::memcpy(&word, code, 4);
    word += slotValue - static_cast<std::uint32_t>(base + slot);
    std::memcpy(code, &word, 4);
    ::VirtualProtect(code, 4, protection, &protection);

    const auto result = Quellon::Utilities::LoadSignedModule(Narrow(signedFile));
    EXPECT_EQ(result.module, nullptr);
    EXPECT_EQ(Quellon::Platform::LastError(), 577u);
    EXPECT_NE(Quellon::Platform::LastLoadFailure().find(
                  "the image's section .text differs from the verified file at "),
              std::string::npos)
        << Quellon::Platform::LastLoadFailure();
    if (result.module != nullptr) ::FreeLibrary(result.module);
    ::FreeLibrary(hosts);
}

// A .data byte cannot be told from memory once the library has run: the file behind the
// module refuses it.
TEST_F(StandInTest, AStandInWithItsOwnDataIsRefusedByTheFileBehindIt) {
    PeBytes standIn(signedFile);
    const auto& data = standIn.Section(".data");
    standIn.bytes[data.PointerToRawData + data.Misc.VirtualSize - 1] ^= 1;
    standIn.Save(hostCopy);
    HMODULE hosts = nullptr;
    EXPECT_EQ(LoadBesideHostsCopy(hosts), nullptr);
    EXPECT_EQ(error, 577u);
    EXPECT_NE(failure.find("QuellonProductUtilities.dll, which is not the verified file"),
              std::string::npos)
        << failure;

    // And so does the host in front of the plug-in.
    const StartOptions options(scratch / L"output.txt");
    fs::copy(FromBuildTree(DEMO_PRODUCT_DIR), scratch / L"product");
    EXPECT_EQ(RunToEnd(host + L"/mbhost.exe",
                       L"--plugin \"" + plugin + L"/ScannerPlugin.dll\" --product-dir \"" +
                           (scratch / L"product") + L"\" scanner.getprofilelist",
                       options),
              2u);
    const std::string output = ReadAll(options.output);
    EXPECT_NE(output.find("which is not the verified file) (ErrorCode: 577)"), std::string::npos)
        << output;
}

// The stand-in moved away once loaded, and a byte-identical copy of the signed file put at the
// path it was loaded from: under Wine the system still gives that path for the module.
TEST_F(StandInTest, AStandInRenamedAwayOnceLoadedIsRefused) {
    PeBytes standIn(signedFile);
    const auto& data = standIn.Section(".data");
    standIn.bytes[data.PointerToRawData + data.Misc.VirtualSize - 1] ^= 1;
    standIn.Save(hostCopy);
    HMODULE hosts = ::LoadLibraryW(hostCopy.c_str());
    ASSERT_NE(hosts, nullptr);
    fs::rename(hostCopy, host + L"/moved-away.dll");
    fs::copy_file(signedFile, hostCopy);

    const auto result = Quellon::Utilities::LoadSignedModule(Narrow(signedFile));
    EXPECT_EQ(result.module, nullptr);
    EXPECT_EQ(Quellon::Platform::LastError(), 577u);
    EXPECT_NE(Quellon::Platform::LastLoadFailure().find(
                  "the module is mapped from another file than the verified one, and "),
              std::string::npos)
        << Quellon::Platform::LastLoadFailure();
    if (result.module != nullptr) ::FreeLibrary(result.module);
    ::FreeLibrary(hosts);
}

// The host's own byte-identical copy is the verified file: the plug-in uses it, so the process
// has one copy of the library and one service registry.
TEST_F(StandInTest, AByteIdenticalCopyInTheHostsFolderIsReused) {
    HMODULE hosts = ::LoadLibraryW(hostCopy.c_str());
    ASSERT_NE(hosts, nullptr);
    const auto result = Quellon::Utilities::LoadSignedModule(Narrow(signedFile));
    EXPECT_EQ(result.module, hosts) << Quellon::Platform::LastLoadFailure();
    if (result.module != nullptr) ::FreeLibrary(result.module);
    ::FreeLibrary(hosts);

    const StartOptions options(scratch / L"output.txt");
    fs::copy(FromBuildTree(DEMO_PRODUCT_DIR), scratch / L"product");
    for (const wchar_t* command : {L"scanner.getprofilelist", L"scanner.startscan"}) {
        EXPECT_EQ(RunToEnd(host + L"/mbhost.exe",
                           L"--plugin \"" + plugin + L"/ScannerPlugin.dll\" --product-dir \"" +
                               (scratch / L"product") + L"\" " + command,
                           options),
                  0u)
            << ReadAll(options.output);
    }
}

// The decision on the file behind a module, on names as the system gives them and names made
// up: a name counts only while it leads to the very file mapped.
TEST(BackingFileTest, OnlyTheHeldFileOrAByteIdenticalOneIsTheFileBehindAModule) {
    Scratch scratch;
    const std::wstring fixture = FromBuildTree(WINDOWS_FIXTURE_DIR) + L"/WinFixtureA.dll";
    const auto local = [&](const wchar_t* name) {
        std::wstring path = scratch / name;
        for (auto& c : path) c = c == L'/' ? L'\\' : c;
        return path;
    };
    const std::wstring signedFile = local(L"signed.dll");
    fs::copy_file(fixture, signedFile);
    fs::copy_file(fixture, local(L"identical.dll"));
    fs::copy_file(fixture, local(L"other-bytes.dll"));
    FlipByte(local(L"other-bytes.dll"), fs::file_size(fixture) - 1);
    // The form the system gives under Wine.
    const auto nt = [&](const wchar_t* name) { return L"\\??\\" + local(name); };
    HMODULE fromSigned = ::LoadLibraryW(signedFile.c_str());
    HMODULE identical = ::LoadLibraryW(local(L"identical.dll").c_str());
    HMODULE otherBytes = ::LoadLibraryW(local(L"other-bytes.dll").c_str());
    ASSERT_TRUE(fromSigned != nullptr && identical != nullptr && otherBytes != nullptr);

    const struct {
        HMODULE module;
        std::wstring name;
        const char* reason;  // empty: it is the verified file
    } cases[] = {
        {fromSigned, L"", ""},
        {fromSigned, nt(L"other-bytes.dll"), ""},
        {identical, nt(L"identical.dll"), ""},
        {identical, nt(L"signed.dll"), "signed.dll is not that file (any more)"},
        {identical, nt(L"other-bytes.dll"), "other-bytes.dll is not that file (any more)"},
        {identical, L"", "another file than the verified one, and the system cannot tell which"},
        {identical, nt(L"gone.dll"), "gone.dll cannot be opened (error 2)"},
        {identical, nt(L""), "cannot be opened (error"},
        {identical, L"\\Device\\NoSuchVolume\\identical.dll", "identical.dll cannot be opened"},
        {identical, local(L"identical.dll"), "identical.dll cannot be opened"},
        {otherBytes, nt(L"other-bytes.dll"), "other-bytes.dll, which is not the verified file"},
    };
    HANDLE held = ::CreateFileW(signedFile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    for (const auto& c : cases) {
        const std::string said =
            Narrow(Quellon::Platform::BackingFileDifference(c.module, c.name, held));
        if (*c.reason == '\0') {
            EXPECT_EQ(said, "") << Narrow(c.name);
        } else {
            EXPECT_NE(said.find(c.reason), std::string::npos) << Narrow(c.name) << ": " << said;
        }
    }
    ::CloseHandle(held);
    for (HMODULE module : {fromSigned, identical, otherBytes}) ::FreeLibrary(module);
}

// A verified file whose headers lie: every table is refused with a reason before anything is
// read outside the file or the image, and nothing runs away. The image judged is all zeros.
class ZeroImage : public Quellon::Windows::MappedImage {
  public:
    ZeroImage(std::uintptr_t base, std::uint32_t size) : base_(base), size_(size) {}
    std::uintptr_t Base() const override { return base_; }
    bool Read(std::uint32_t rva, void* into, std::size_t size) const override {
        if (rva > size_ || size > size_ - rva) return false;
        std::memset(into, 0, size);
        return true;
    }

  private:
    std::uintptr_t base_;
    std::uint32_t size_;
};

TEST(MalformedVerifiedFileTest, HeadersThatLieAreRefusedWithAReason) {
    Scratch scratch;
    const PeBytes original(FromBuildTree(WINDOWS_FIXTURE_DIR) + L"/WinFixtureA.dll");
    const auto optional = original.Optional();
    const std::uint32_t imageSize = optional.SizeOfImage;
    const auto field = [&](std::size_t offset) {
        return original.optional + static_cast<std::uint32_t>(offset);
    };
    const auto directory = [&](int index) { return optional.DataDirectory[index]; };
    const std::uint32_t relocations =
        original.Offset(directory(IMAGE_DIRECTORY_ENTRY_BASERELOC).VirtualAddress);
    const std::uint32_t exports =
        original.Offset(directory(IMAGE_DIRECTORY_ENTRY_EXPORT).VirtualAddress);
    const std::uint32_t firstSection = original.sectionTable;
    const auto setShort = [](PeBytes& pe, std::uint32_t offset, WORD value) {
        std::memcpy(&pe.bytes[offset], &value, sizeof value);
    };
    const struct {
        const char* what;
        std::function<void(PeBytes&)> change;
        const char* reason;
    } cases[] = {
        {"the NT headers past the file's end", [&](PeBytes& pe) { pe.SetWord(0x3C, 0xFFFFFFF0); },
         "is not a PE image"},
        {"the NT headers before the file", [&](PeBytes& pe) { pe.SetWord(0x3C, 0x80000000); },
         "is not a PE image"},
        {"65535 sections", [&](PeBytes& pe) { setShort(pe, pe.nt + 6, 0xFFFF); },
         "is not a PE image"},
        {"an optional header cut short", [&](PeBytes& pe) { setShort(pe, pe.nt + 20, 16); },
         "is not a PE image"},
        {"an image of 4 GiB",
         [&](PeBytes& pe) {
             pe.SetWord(field(offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfImage)), ~0u);
         },
         "headers do not describe an image that can be compared"},
        {"headers larger than the image",
         [&](PeBytes& pe) {
             pe.SetWord(field(offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfHeaders)), imageSize + 1);
         },
         "headers do not describe an image that can be compared"},
        {"a section table beyond the headers",
         [&](PeBytes& pe) {
             pe.SetWord(field(offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfHeaders)), firstSection + 8);
         },
         "headers do not describe an image that can be compared"},
        {"a section whose end wraps round",
         [&](PeBytes& pe) {
             pe.SetWord(firstSection + offsetof(IMAGE_SECTION_HEADER, VirtualAddress), 0xFFFFF000);
         },
         "lies outside its image or its file"},
        {"a section's data wrapping round the file's end",
         [&](PeBytes& pe) {
             pe.SetWord(firstSection + offsetof(IMAGE_SECTION_HEADER, PointerToRawData),
                        0xFFFFFF00);
         },
         "lies outside its image or its file"},
        {"a relocation block of no size", [&](PeBytes& pe) { pe.SetWord(relocations + 4, 0); },
         "relocations are malformed"},
        {"a relocation block longer than its directory",
         [&](PeBytes& pe) { pe.SetWord(relocations + 4, 0xFFFFFFF8); },
         "relocations are malformed"},
        {"import descriptors running off the image",
         [&](PeBytes& pe) {
             pe.SetWord(pe.DirectoryField(IMAGE_DIRECTORY_ENTRY_IMPORT), imageSize - 8);
         },
         "import table lies outside its image"},
        {"a billion exported names",
         [&](PeBytes& pe) {
             pe.SetWord(exports + offsetof(IMAGE_EXPORT_DIRECTORY, NumberOfNames), 0x40000000);
         },
         "export table is malformed"},
        {"the TLS directory at the image's last byte",
         [&](PeBytes& pe) {
             pe.SetWord(pe.DirectoryField(IMAGE_DIRECTORY_ENTRY_TLS), imageSize - 1);
         },
         "TLS directory lies outside its image"},
        {"an entry point past the image",
         [&](PeBytes& pe) {
             pe.SetWord(field(offsetof(IMAGE_OPTIONAL_HEADER32, AddressOfEntryPoint)), 0xFFFFFFF0);
         },
         "entry point lies where its code cannot be compared"},
    };
    // Mapped elsewhere than the file's own base, so that its relocations are applied.
    const ZeroImage image(optional.ImageBase + 0x10000, imageSize);
    const Quellon::Windows::ImportResolver unresolved = [](const std::string&, const std::string&,
                                                           WORD) -> std::uintptr_t { return 0; };
    for (const auto& c : cases) {
        PeBytes lying = original;
        c.change(lying);
        lying.Save(scratch / L"lying.dll");
        HANDLE file = ::CreateFileW((scratch / L"lying.dll").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        const std::string loaded =
            Narrow(Quellon::Windows::ImageDifference(image, file, &unresolved));
        const std::string started = Narrow(Quellon::Windows::ImageDifference(image, file, nullptr));
        ::CloseHandle(file);
        EXPECT_NE(loaded.find(c.reason), std::string::npos) << c.what << ": " << loaded;
        EXPECT_NE(started, "") << c.what;
    }
}

}  // namespace

namespace {

// A program created suspended, ended again at the end of the test.
class SuspendedProgram {
  public:
    explicit SuspendedProgram(const std::wstring& path) {
        std::wstring commandLine = L"\"" + path + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                             CREATE_SUSPENDED, nullptr, nullptr, &startup, &started_) == 0) {
            started_ = {};
        }
    }
    ~SuspendedProgram() {
        if (started_.hProcess == nullptr) return;
        ::TerminateProcess(started_.hProcess, 1);
        ::WaitForSingleObject(started_.hProcess, 10000);
        ::CloseHandle(started_.hThread);
        ::CloseHandle(started_.hProcess);
    }
    SuspendedProgram(const SuspendedProgram&) = delete;
    SuspendedProgram& operator=(const SuspendedProgram&) = delete;
    HANDLE Process() const { return started_.hProcess; }

  private:
    PROCESS_INFORMATION started_{};
};

// What Tools::Run compares before it resumes the scanner: a process that has only been mapped
// holds its file's every byte, writable sections included.
TEST(StartedImageTest, ASuspendedProgramIsComparedWithTheFileInEveryByte) {
    Scratch scratch;
    const std::wstring planted = scratch / L"planted.exe";
    fs::copy_file(FromBuildTree(PLANTED_PROGRAM_PATH), planted);
    PeBytes ownData(planted);
    const auto& data = ownData.Section(".data");
    ownData.bytes[data.PointerToRawData] ^= 1;
    ownData.Save(scratch / L"own-data.exe");
    // Code in the file's padding after .text: mapped, executable, and declared by no section.
    PeBytes padded(planted);
    const auto& text = padded.Section(".text");
    ASSERT_LT(text.Misc.VirtualSize + 4, text.SizeOfRawData) << "no padding after .text";
    padded.bytes[text.PointerToRawData + text.Misc.VirtualSize + 4] ^= 0xCC;
    padded.Save(scratch / L"padded.exe");
    fs::copy_file(FromBuildTree(DEMO_PRODUCT_DIR) + L"/avscan", scratch / L"scanner.exe");
    PlantedMarker marker(scratch / L"planted-ran.txt");

    const struct {
        std::wstring started;
        std::wstring file;
        const char* reason;  // empty: it is the file
    } cases[] = {
        {planted, planted, ""},
        {planted, scratch / L"own-data.exe",
         "the image's section .data differs from the verified file at "},
        {scratch / L"padded.exe", planted,
         "the image's section .text (past its declared size) differs from the verified file at "},
        {planted, scratch / L"scanner.exe", "differs from the verified file at "},
    };
    for (const auto& c : cases) {
        SuspendedProgram program(c.started);
        ASSERT_NE(program.Process(), nullptr) << "error " << ::GetLastError();
        HANDLE file = ::CreateFileW(c.file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        const std::string said =
            Narrow(Quellon::Windows::ProcessImageDifference(program.Process(), file));
        ::CloseHandle(file);
        if (*c.reason == '\0') {
            EXPECT_EQ(said, "") << Narrow(c.file);
        } else {
            EXPECT_NE(said.find(c.reason), std::string::npos) << Narrow(c.file) << ": " << said;
        }
    }
    EXPECT_EQ(marker.Lines(), "") << "the suspended program ran";
}

}  // namespace
