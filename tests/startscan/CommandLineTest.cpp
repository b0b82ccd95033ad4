#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandLine.h"

namespace {

using Quellon::Utilities::CommandLine::Split;
using Quellon::Utilities::CommandLine::Unquote;

struct SplitCase {
    std::wstring text;
    std::vector<std::wstring> arguments;
};

// The rules of the Windows C runtime's command-line parser, including its documented examples.
const SplitCase kSplitCases[] = {
    {L"", {}},
    {L" \t  ", {}},
    {L"a  b\t\tc ", {L"a", L"b", L"c"}},
    {L"\"abc\" d e", {L"abc", L"d", L"e"}},
    // Backslashes not followed by a quote are literal, wherever they stand.
    {L"a\\\\\\b d\"e f\"g h", {L"a\\\\\\b", L"de fg", L"h"}},
    {L"C:\\dir\\ x\\", {L"C:\\dir\\", L"x\\"}},
    // 2n+1 backslashes before a quote: n backslashes and a literal quote.
    {L"a\\\\\\\"b c d", {L"a\\\"b", L"c", L"d"}},
    {L"\\\"x", {L"\"x"}},
    // 2n backslashes before a quote: n backslashes, and the quote opens or closes.
    {L"a\\\\\\\\\"b c\" d e", {L"a\\\\b c", L"d", L"e"}},
    {L"\"dir\\\\\" next", {L"dir\\", L"next"}},
    // Two quotes inside a quoted part give a literal quote and stay quoted.
    {L"a\"b\"\" c d", {L"ab\" c d"}},
    {L"\"\"", {L""}},
    {L"x \"\" y", {L"x", L"", L"y"}},
    {L"\"unterminated  part", {L"unterminated  part"}},
    // Quotes group inside an argument without splitting it.
    {L"/CFG=\"/opt/Quellon Product/my scans/quick scan.qlp\" /GUIMODE=1",
     {L"/CFG=/opt/Quellon Product/my scans/quick scan.qlp", L"/GUIMODE=1"}},
    // Only blanks and tabs separate; other white space is part of an argument.
    {L"a\nb\rc", {L"a\nb\rc"}},
    {L"\u00fc\u4e2d \U0001F600", {L"\u00fc\u4e2d", L"\U0001F600"}},
};

TEST(CommandLineTest, SplitFollowsTheWindowsRules) {
    for (const auto& c : kSplitCases) {
        EXPECT_EQ(Split(c.text), c.arguments) << testing::PrintToString(c.text);
    }
}

TEST(CommandLineTest, UnquoteRemovesOnlyAnEnclosingPair) {
    const std::pair<std::wstring, std::wstring> cases[] = {
        {L"\"/opt/Quellon Product/avscan\"", L"/opt/Quellon Product/avscan"},
        {L"/opt/avscan", L"/opt/avscan"},
        {L"\"\"", L""},
        {L"\"", L"\""},
        {L"\"/opt/avscan", L"\"/opt/avscan"},
        {L"\"\"x\"\"", L"\"x\""},
    };
    for (const auto& [program, unquoted] : cases) {
        EXPECT_EQ(Unquote(program), unquoted) << testing::PrintToString(program);
    }
}

}  // namespace
