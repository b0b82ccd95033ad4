// The details that Windows shows for each file that ships (Properties > Details), read from the
// packaged files themselves as Windows reads them, through the version API.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "WindowsTestSupport.h"

namespace {

struct VersionInfo {
    std::vector<unsigned char> block;

    // The string value `name` of the U.S. English Unicode table, or nothing.
    std::wstring Text(const std::wstring& name) const {
        const std::wstring key = L"\\StringFileInfo\\040904B0\\" + name;
        void* value = nullptr;
        UINT length = 0;
        if (::VerQueryValueW(block.data(), key.c_str(), &value, &length) == 0 || length == 0) {
            return {};
        }
        return std::wstring(static_cast<const wchar_t*>(value), length - 1);
    }

    const VS_FIXEDFILEINFO* Fixed() const {
        void* value = nullptr;
        UINT length = 0;
        if (::VerQueryValueW(block.data(), L"\\", &value, &length) == 0 ||
            length < sizeof(VS_FIXEDFILEINFO)) {
            return nullptr;
        }
        return static_cast<const VS_FIXEDFILEINFO*>(value);
    }
};

// The file's version resource; an empty block when it has none.
VersionInfo Read(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    VersionInfo info;
    if (size == 0) return info;
    info.block.resize(size);
    if (::GetFileVersionInfoW(path.c_str(), 0, size, info.block.data()) == 0) info.block.clear();
    return info;
}

std::wstring Wide(const char* text) {
    return std::wstring(text, text + std::char_traits<char>::length(text));
}

TEST(VersionInfoTest, EveryShippedFileOfOursNamesTheProductAndItsVersion) {
    const std::wstring stage = WindowsTest::FromBuildTree(WINDOWS_PACKAGE_STAGE);
    const std::wstring installer = WindowsTest::FromBuildTree(WINDOWS_INSTALLER_FILE);
    const struct {
        std::wstring path;
        std::wstring originalName;
    } files[] = {
        {stage + L"/mbhost.exe", L"mbhost.exe"},
        {stage + L"/qlsign.exe", L"qlsign.exe"},
        {stage + L"/ScannerPlugin.dll", L"ScannerPlugin.dll"},
        {stage + L"/QuellonProductUtilities.dll", L"QuellonProductUtilities.dll"},
        {stage + L"/QuellonSystemUtilities.dll", L"QuellonSystemUtilities.dll"},
        {stage + L"/demo-product/avscan", L"avscan"},
        // Its uninstaller carries the same details, so they name no file.
        {installer, L""},
    };
    const std::wstring version = Wide(PROJECT_VERSION);
    for (const auto& file : files) {
        SCOPED_TRACE(WindowsTest::Narrow(file.path));
        const VersionInfo info = Read(file.path);
        ASSERT_FALSE(info.block.empty()) << "no version resource, error " << ::GetLastError();
        EXPECT_EQ(info.Text(L"ProductName"), Wide(PRODUCT_NAME));
        EXPECT_EQ(info.Text(L"ProductVersion"), version);
        EXPECT_EQ(info.Text(L"FileVersion"), version);
        EXPECT_EQ(info.Text(L"CompanyName"), Wide(PRODUCT_COMPANY));
        EXPECT_EQ(info.Text(L"LegalCopyright"), Wide(PRODUCT_COPYRIGHT));
        EXPECT_EQ(info.Text(L"OriginalFilename"), file.originalName);
        EXPECT_FALSE(info.Text(L"FileDescription").empty());
        const VS_FIXEDFILEINFO* fixed = info.Fixed();
        ASSERT_NE(fixed, nullptr);
        EXPECT_EQ(fixed->dwSignature, 0xfeef04bdu);
        const DWORD high = (PROJECT_VERSION_MAJOR << 16) | PROJECT_VERSION_MINOR;
        const DWORD low = PROJECT_VERSION_PATCH << 16;
        EXPECT_EQ(fixed->dwFileVersionMS, high);
        EXPECT_EQ(fixed->dwFileVersionLS, low);
        EXPECT_EQ(fixed->dwProductVersionMS, high);
        EXPECT_EQ(fixed->dwProductVersionLS, low);
    }
}

// The runtime DLLs are the toolchain's, and carry their own details or none; what ships of them
// is stripped of the debug information that made up most of their size.
TEST(VersionInfoTest, TheRuntimeDllsShipWithoutDebugInformation) {
    const std::wstring stage = WindowsTest::FromBuildTree(WINDOWS_PACKAGE_STAGE);
    for (const wchar_t* name :
         {L"libstdc++-6.dll", L"libgcc_s_dw2-1.dll", L"libwinpthread-1.dll"}) {
        SCOPED_TRACE(WindowsTest::Narrow(name));
        const std::string bytes = WindowsTest::ReadAll(stage + L"/" + name);
        ASSERT_GT(bytes.size(), 0u);
        EXPECT_EQ(bytes.find(".debug_info"), std::string::npos);
        EXPECT_EQ(bytes.find(".debug_line"), std::string::npos);
    }
}

// The tools take paths past MAX_PATH where Windows allows them: that needs the manifest's
// longPathAware setting (resource 1 of type 24, RT_MANIFEST), which Wine ignores, so what
// ships is read as Windows reads it.
TEST(VersionInfoTest, TheToolsDeclareThemselvesLongPathAware) {
    const std::wstring stage = WindowsTest::FromBuildTree(WINDOWS_PACKAGE_STAGE);
    for (const wchar_t* name : {L"qlsign.exe", L"mbhost.exe"}) {
        SCOPED_TRACE(WindowsTest::Narrow(name));
        const std::wstring path = stage + L"/" + name;
        HMODULE file = ::LoadLibraryExW(path.c_str(), nullptr,
                                        LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(file, nullptr) << "error " << ::GetLastError();
        std::string manifest;
        if (HRSRC found = ::FindResourceW(file, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
            if (HGLOBAL loaded = ::LoadResource(file, found)) {
                manifest.assign(static_cast<const char*>(::LockResource(loaded)),
                                ::SizeofResource(file, found));
            }
        }
        ::FreeLibrary(file);
        EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos)
            << manifest;
        EXPECT_NE(manifest.find("level=\"asInvoker\""), std::string::npos) << manifest;
    }
}

}  // namespace
