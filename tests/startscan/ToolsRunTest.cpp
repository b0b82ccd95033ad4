#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "ArgumentRecord.h"
#include "TestDirectory.h"
#include "Tools.h"

namespace {

using Quellon::Utilities::Tools;
using StartScanTest::TestDirectory;
using StartScanTest::WaitForRecord;

std::wstring Quoted(const std::filesystem::path& program) {
    return L"\"" + program.wstring() + L"\"";
}

// Nothing that Run started may remain a child of this process: not the intermediate process,
// and not the program, which would turn into a zombie once it exits.
void ExpectNoChildProcess() {
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ToolsRunTest, StartsTheProgramWithTheSplitArgumentsAndReturnsItsId) {
    struct Case {
        std::wstring arguments;
        std::vector<std::string> argv;  // after argv[0]
    };
    const Case cases[] = {
        {L"/CFG=\"/opt/Quellon Product/my scans/quick scan.qlp\" /GUIMODE=1",
         {"/CFG=/opt/Quellon Product/my scans/quick scan.qlp", "/GUIMODE=1"}},
        {L"", {}},
        {L"\"\" a\\\"b \"c\\\\\" $(id) `id` ;|&*", {"", "a\"b", "c\\", "$(id)", "`id`", ";|&*"}},
        {L"\u00fcber \u4e2d\u6587",
         {"\xC3\xBC"
          "ber",
          "\xE4\xB8\xAD\xE6\x96\x87"}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        TestDirectory directory;
        const auto program = directory.CopyProgram(SIGNED_RECORD_ARGUMENTS_PATH,
                                                   "bin dir/record " + std::to_string(index++));

        const unsigned long pid = Tools::Run(Quoted(program), c.arguments);
        ASSERT_NE(pid, 0u);
        ExpectNoChildProcess();

        const auto record = WaitForRecord(program);
        ASSERT_TRUE(record) << "the program did not run";
        EXPECT_EQ(static_cast<unsigned long>(record->pid), pid);
        std::vector<std::string> expected{program.string()};
        expected.insert(expected.end(), c.argv.begin(), c.argv.end());
        EXPECT_EQ(record->argv, expected);
    }
}

TEST(ToolsRunTest, ReturnsWithoutWaitingForTheProgram) {
    TestDirectory directory;
    const auto program = directory.CopyProgram(SIGNED_RECORD_ARGUMENTS_PATH, "lingering");
    const unsigned long pid = Tools::Run(Quoted(program), L"--linger");
    ASSERT_NE(pid, 0u);
    EXPECT_EQ(::kill(static_cast<pid_t>(pid), 0), 0) << "the program should still be running";
    ExpectNoChildProcess();
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// The program must not inherit what belongs to the host thread that started it: its blocked
// and ignored signals, and its open files.
TEST(ToolsRunTest, ProgramStartsWithoutTheHostsSignalStateOrFiles) {
    TestDirectory directory;
    const auto program = directory.CopyProgram(SIGNED_RECORD_ARGUMENTS_PATH, "record");
    const int inheritable = ::open(program.c_str(), O_RDONLY);  // no O_CLOEXEC
    ASSERT_GE(inheritable, 3);
    sigset_t block, previousMask;
    ::sigemptyset(&block);
    ::sigaddset(&block, SIGUSR1);
    ::sigaddset(&block, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &block, &previousMask), 0);
    const auto previousPipe = ::signal(SIGPIPE, SIG_IGN);

    const unsigned long pid = Tools::Run(Quoted(program), L"x");

    ::signal(SIGPIPE, previousPipe);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::close(inheritable);
    ASSERT_NE(pid, 0u);
    const auto record = WaitForRecord(program);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->fds, std::vector<std::string>{});
    EXPECT_EQ(record->blocked, std::vector<std::string>{});
    EXPECT_EQ(record->ignored, std::vector<std::string>{});
}

TEST(ToolsRunTest, ReturnsZeroWhenTheProgramCannotBeStarted) {
    TestDirectory directory;
    const auto notExecutable = directory.Write("plain file", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(
        notExecutable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    const auto program = directory.CopyProgram(SIGNED_RECORD_ARGUMENTS_PATH, "record");
    const std::wstring nul(1, L'\0');
    struct Case {
        std::wstring program, arguments, what;
    };
    const Case cases[] = {
        {Quoted(directory.Path() / "missing"), L"", L"missing program"},
        {Quoted(directory.Path()), L"", L"a directory"},
        {Quoted(notExecutable), L"", L"not executable"},
        {L"\"\"", L"", L"empty program"},
        {Quoted(program.wstring() + nul + L"x"), L"", L"NUL in the program path"},
        {Quoted(program), L"/CFG=\"a" + nul + L"b\"", L"NUL in an argument"},
        {Quoted(program), L"\xD800", L"argument without UTF-8 form"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Tools::Run(c.program, c.arguments), 0u) << testing::PrintToString(c.what);
        ExpectNoChildProcess();
    }
    EXPECT_FALSE(std::filesystem::exists(program.string() + ".record"))
        << "a refused start must not run the program";
}

}  // namespace
