// qlsign's own file names on Windows. What -r finds is named in the ANSI code page, in which
// the command line arrives, so that a letter outside ASCII opens again; a name that the code
// page cannot hold is refused by name rather than reported missing.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "RunProgram.h"
#include "TestSupport.h"
#include "Utf8.h"

namespace {

using namespace QLSignTest;
namespace fs = std::filesystem;

// `wide` in the ANSI code page; empty when the code page cannot hold it.
std::string InCodePage(const std::wstring& wide) {
    BOOL lost = FALSE;
    const int length =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                            static_cast<int>(wide.size()), nullptr, 0, nullptr, &lost);
    if (length <= 0 || lost) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                        text.data(), length, nullptr, nullptr);
    return text;
}

TestSupport::ProgramResult Qlsign(const std::vector<std::string>& arguments) {
    return TestSupport::RunProgram(QLSIGN_TOOL, arguments);
}

TEST(QlsignFileNames, WhatATreeHoldsIsNamedInTheCodePageOfTheCommandLine) {
    const std::wstring letter = L"\u00fc.bin";
    if (InCodePage(letter).empty()) GTEST_SKIP() << "code page " << GetACP() << " has no \u00fc";
    TestSupport::TempDirectory dir;
    const fs::path tree = dir.Path() / "tree";
    const fs::path file = dir.Write(fs::path("tree") / letter, Content(700, 1));
    const std::string treeArgument = Quellon::Text::WideToUtf8(tree.native());

    const auto signedTree = Qlsign({"sign", "-k", QLSIGN_TEST_PRIVATE_KEY, "-r", treeArgument});
    EXPECT_EQ(signedTree.status, 0) << signedTree.err;
    const auto verified = Qlsign({"verify", "-r", treeArgument});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_EQ(verified.out, InCodePage(file.native()) + ": verified\n");
}

TEST(QlsignFileNames, ANameTheCodePageCannotHoldIsRefusedByName) {
    const std::wstring mark = L"\u2713.bin";
    if (!InCodePage(mark).empty()) GTEST_SKIP() << "code page " << GetACP() << " holds \u2713";
    TestSupport::TempDirectory dir;
    const fs::path file = dir.Write(fs::path("tree") / mark, Sign(Content(700, 1)));
    const auto verified =
        Qlsign({"verify", "-r", Quellon::Text::WideToUtf8((dir.Path() / "tree").native())});
    EXPECT_EQ(verified.status, 2);
    EXPECT_NE(verified.err.find(Quellon::Text::WideToUtf8(file.native()) +
                                ": the name cannot be written in this system's ANSI code page"),
              std::string::npos)
        << verified.err;
}

}  // namespace
