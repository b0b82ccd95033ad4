/*
 * Checks how wide-character paths are joined and classified, and which names count as existing
 * files. The path checks work on text alone, so none of the paths they use has to exist. The file
 * check builds a small tree in a temporary directory, which is removed when the test ends, and
 * asks about names inside it.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "File.h"
#include "Path.h"
#include "TempDirectory.h"

namespace {

using Quellon::Utilities::File;
using Quellon::Utilities::Path;

TEST(PathTest, CombineJoinsWithExactlyOneSeparator) {
    struct Case {
        std::wstring first, second, joined;
    };
    // Runs of separators on either side of the join collapse into one: "/opt/product//" and
    // "//avscan" give "/opt/product/avscan". An empty part adds no separator, so "/opt/product"
    // and "" stay "/opt/product".
    const Case cases[] = {
        {L"/opt/product", L"avscan", L"/opt/product/avscan"},
        {L"/opt/product/", L"avscan", L"/opt/product/avscan"},
        {L"/opt/product", L"/avscan", L"/opt/product/avscan"},
        {L"/opt/product//", L"//avscan", L"/opt/product/avscan"},
        {L"/", L"avscan", L"/avscan"},
        {L"relative dir", L"sub dir/file.qlp", L"relative dir/sub dir/file.qlp"},
        {L"/opt/product", L"", L"/opt/product"},
        {L"", L"avscan", L"avscan"},
        {L"", L"", L""},
        // Only the seam is touched: separators inside either part stay as they are.
        {L"/opt//product", L"a//b", L"/opt//product/a//b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Path::Combine(c.first, c.second), c.joined)
            << testing::PrintToString(c.first) << " + " << testing::PrintToString(c.second);
    }
}

TEST(PathTest, AbsoluteMeansALeadingSlash) {
    EXPECT_TRUE(Path::IsAbsolutePath(L"/"));
    EXPECT_TRUE(Path::IsAbsolutePath(L"/srv/profiles/documents.qlp"));
    EXPECT_FALSE(Path::IsAbsolutePath(L""));
    EXPECT_FALSE(Path::IsAbsolutePath(L"quick.qlp"));
    EXPECT_FALSE(Path::IsAbsolutePath(L"./quick.qlp"));
    EXPECT_FALSE(Path::IsAbsolutePath(L" /quick.qlp"));
}

TEST(FileTest, ExistsOnlyForAnExistingRegularFile) {
    TestSupport::TempDirectory directory;
    const auto file = directory.Write("scanner dir/av scan", "x");
    std::filesystem::create_symlink(file, directory.Path() / "link to file");
    // A symbolic link can be created without its target, so this one exists as a directory entry
    // yet leads nowhere. Exists has to follow links to tell it from the link above.
    std::filesystem::create_symlink(directory.Path() / "gone", directory.Path() / "dangling");

    EXPECT_TRUE(File::Exists(file.wstring()));
    EXPECT_TRUE(File::Exists((directory.Path() / "link to file").wstring()));
    EXPECT_FALSE(File::Exists((directory.Path() / "scanner dir").wstring())) << "a directory";
    EXPECT_FALSE(File::Exists((directory.Path() / "dangling").wstring()));
    EXPECT_FALSE(File::Exists((directory.Path() / "missing").wstring()));
    EXPECT_FALSE(File::Exists(L""));
    // A NUL would otherwise cut the name short and find "av scan" for "av scan\0.bak".
    EXPECT_FALSE(File::Exists(file.wstring() + std::wstring(1, L'\0') + L".bak"));
    // 0xD800 is a lone surrogate, so the name has no UTF-8 form; the answer must be false, not an
    // exception.
    EXPECT_FALSE(File::Exists(file.wstring() + L"\xD800")) << "not representable in UTF-8";
}

}  // namespace
