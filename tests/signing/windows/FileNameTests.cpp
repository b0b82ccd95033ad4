// qlsign's file names on Windows. It reads its command line as UTF-16 and opens every path
// through the wide API, so a name outside the ANSI code page (or above U+FFFF) and a path over
// 260 characters are given, opened, listed under -r and printed (as UTF-8) like any other.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "JsonText.h"
#include "RunProgram.h"
#include "TestSupport.h"
#include "Utf8.h"

namespace {

using namespace QLSignTest;
namespace fs = std::filesystem;

TestSupport::ProgramResult Qlsign(const std::vector<std::string>& arguments) {
    return TestSupport::RunProgram(QLSIGN_TOOL, arguments);
}

std::string Text(const fs::path& path) {
    return Quellon::Text::WideToUtf8(path.native());
}

// Whether the ANSI code page can hold `wide`: the names below must not be, or they would prove
// nothing about the wide command line.
bool InCodePage(const std::wstring& wide) {
    BOOL lost = FALSE;
    const int length =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                            static_cast<int>(wide.size()), nullptr, 0, nullptr, &lost);
    return length > 0 && !lost;
}

struct Name {
    const char* what;
    std::wstring folder;
    std::wstring file;
};

const Name kNames[] = {
    {"Cyrillic", L"\u043f\u0430\u043f\u043a\u0430", L"\u0444\u0430\u0439\u043b.dll"},
    {"CJK and a check mark", L"\u7f72\u540d \u2713", L"\u6587\u4ef6.bin"},
    {"above U+FFFF", L"\U0001F50F", L"\U0001F4C4 data.bin"},
};

TEST(QlsignFileNames, NamesOutsideTheAnsiCodePageAreSignedVerifiedListedAndPrinted) {
    for (const Name& name : kNames) {
        SCOPED_TRACE(name.what);
        ASSERT_FALSE(InCodePage(name.folder + name.file)) << "code page " << GetACP();
        TestSupport::TempDirectory dir;
        const fs::path folder = dir.Path() / name.folder;
        const fs::path file = dir.Write(fs::path(name.folder) / name.file, Content(900, 3));
        const fs::path copy = folder / (L"copy " + name.file);

        const auto signedCopy =
            Qlsign({"sign", "-k", QLSIGN_TEST_PRIVATE_KEY, "-o", Text(copy), Text(file)});
        ASSERT_EQ(signedCopy.status, 0) << signedCopy.err;
        const auto inPlace = Qlsign({"sign", "-k", QLSIGN_TEST_PRIVATE_KEY, Text(file)});
        ASSERT_EQ(inPlace.status, 0) << inPlace.err;
        EXPECT_EQ(VerifyFileCode(file), 0) << "the file itself was signed";
        EXPECT_EQ(VerifyFileCode(copy), 0);

        const auto verified = Qlsign({"verify", Text(file), Text(copy)});
        EXPECT_EQ(verified.status, 0) << verified.err;
        EXPECT_EQ(verified.out, Text(file) + ": verified\n" + Text(copy) + ": verified\n");
        // -r finds both and names them so that they open again.
        const auto tree = Qlsign({"verify", "-r", "--json", Text(folder)});
        EXPECT_EQ(tree.status, 0) << tree.err;
        EXPECT_NE(tree.out.find(Quellon::Text::JsonQuote(Text(copy))), std::string::npos)
            << tree.out;
        EXPECT_NE(tree.out.find(Quellon::Text::JsonQuote(Text(file))), std::string::npos)
            << tree.out;
        const auto inspected = Qlsign({"inspect", Text(file)});
        EXPECT_EQ(inspected.status, 0) << inspected.err;
        EXPECT_NE(inspected.out.find(Text(file)), std::string::npos) << inspected.out;

        // A list of such names, in UTF-8, and a key under such a name.
        const fs::path list =
            dir.Write(fs::path(name.folder) / L"list.txt", Text(file) + "\r\n" + Text(copy) + "\n");
        const auto listed = Qlsign({"verify", "--files-from", Text(list)});
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.out, verified.out);
        const fs::path key = folder / L"\u043a\u043b\u044e\u0447.pem";
        fs::copy_file(QLSIGN_TEST_PUBLIC_KEY, key);
        const auto withKey = Qlsign({"verify", "-p", Text(key), Text(file)});
        EXPECT_EQ(withKey.status, 0) << withKey.err;
    }
}

TEST(QlsignFileNames, APathOverMaxPathIsSignedAndVerified) {
    TestSupport::TempDirectory dir;
    fs::path deep = dir.Path();
    for (int level = 0; Text(deep).size() < 300; ++level) {
        deep /= std::wstring(40, static_cast<wchar_t>(L'a' + level)) + L"\u0436";
    }
    fs::create_directories(deep);
    const fs::path file = deep / L"\u0444\u0430\u0439\u043b.bin";
    std::ofstream(file, std::ios::binary) << std::string(700, 'x');
    ASSERT_GT(file.native().size(), static_cast<std::size_t>(MAX_PATH));

    const auto inPlace = Qlsign({"sign", "-k", QLSIGN_TEST_PRIVATE_KEY, Text(file)});
    ASSERT_EQ(inPlace.status, 0) << inPlace.err;
    const fs::path copy = deep / L"copy.bin";
    const auto signedCopy =
        Qlsign({"sign", "-k", QLSIGN_TEST_PRIVATE_KEY, "--replace", "-o", Text(copy), Text(file)});
    ASSERT_EQ(signedCopy.status, 0) << signedCopy.err;
    const auto verified = Qlsign({"verify", Text(file), Text(copy)});
    EXPECT_EQ(verified.status, 0) << verified.err;
    EXPECT_EQ(verified.out, Text(file) + ": verified\n" + Text(copy) + ": verified\n");
    // Not -r: the C runtime's folder listing (_wopendir) takes no path over MAX_PATH.
}

}  // namespace
