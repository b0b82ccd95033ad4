#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ArgumentRecord.h"
#include "Descendants.h"
#include "TempDirectory.h"
#include "Tools.h"
#include "linux/ProgramInterpreter.h"

namespace {

using Quellon::Utilities::Tools;
using StartScanTest::WaitForRecord;
using TestSupport::TempDirectory;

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
        TempDirectory directory;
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

// A signed script would run its interpreter, which nobody checked, and have it read the
// script's unsigned bytes: it is refused, while a signed binary started the same way runs and
// sees its own path as /proc/self/exe (its record is written beside that path).
TEST(ToolsRunTest, ASignedScriptIsRefusedAndOnlyABinaryStarts) {
    TempDirectory directory;
    const auto script = directory.CopyProgram(SIGNED_RECORD_SCRIPT_PATH, "record script");
    const auto out = directory.Path() / "script arguments";
    TestSupport::Descendants started;
    testing::internal::CaptureStderr();
    EXPECT_EQ(Tools::Run(Quoted(script), L"\"" + out.wstring() + L"\" a"), 0u);
    const std::string reason = testing::internal::GetCapturedStderr();
    EXPECT_NE(reason.find("refused " + script.string() +
                          ": it is a script (#!); only a binary executable can be started"),
              std::string::npos)
        << reason;
    ExpectNoChildProcess();

    const auto program = directory.CopyProgram(SIGNED_RECORD_ARGUMENTS_PATH, "record binary");
    ASSERT_NE(Tools::Run(Quoted(program), L"a"), 0u);
    const auto record = WaitForRecord(program);
    ASSERT_TRUE(record) << "the binary did not run, or /proc/self/exe did not name it";
    EXPECT_EQ(record->argv, (std::vector<std::string>{program.string(), "a"}));
    // Every process started here has ended: the binary, and the script had it been started.
    EXPECT_GE(started.WaitForAll(), 1) << "the binary's process did not end here";
    EXPECT_FALSE(std::filesystem::exists(out)) << "the script ran";
}

TEST(ToolsRunTest, ReturnsWithoutWaitingForTheProgram) {
    TempDirectory directory;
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
    TempDirectory directory;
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
    TempDirectory directory;
    // Signed, so that only the missing permission stops it.
    const auto notExecutable = directory.CopyProgram(SIGNED_RECORD_ARGUMENTS_PATH, "plain file");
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

// A program that would announce that it ran, without the maker's signature.
std::filesystem::path WriteImpostor(TempDirectory& directory, const std::string& name) {
    const auto marker = directory.Path() / (name + ".ran");
    const auto impostor = directory.Write(name, "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    std::filesystem::permissions(impostor, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    return impostor;
}

TEST(ToolsRunTest, StartsOnlyASignedProgramInAPlaceNoOtherUserCanChange) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<fs::path(TempDirectory&)> install;  // gives the program to run
        const char* refusal;  // what the standard error names, or null when it starts
        bool needsRoot = false;
    };
    const auto signedCopy = [](TempDirectory& d, const fs::path& relative) {
        return d.CopyProgram(SIGNED_RECORD_ARGUMENTS_PATH, relative);
    };
    const Case cases[] = {
        {"signed, in a sticky shared directory",
         [&](TempDirectory& d) {
             fs::create_directories(d.Path() / "shared");
             fs::permissions(d.Path() / "shared", fs::perms::all | fs::perms::sticky_bit);
             return signedCopy(d, "shared/program");
         },
         nullptr},
        {"unsigned", [](TempDirectory& d) { return d.CopyProgram(RECORD_ARGUMENTS_PATH, "p"); },
         "QLSign error code"},
        {"signed, one byte changed",
         [&](TempDirectory& d) {
             const auto program = signedCopy(d, "p");
             std::fstream file(program, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(500);
             file.put('\x7f');
             return program;
         },
         "QLSign error code"},
        {"signed, in a directory that others may write",
         [&](TempDirectory& d) {
             const auto program = signedCopy(d, "open/program");
             fs::permissions(d.Path() / "open", fs::perms::others_write, fs::perm_options::add);
             return program;
         },
         "open (owner uid 0, mode 0757) can be changed by a user other than root", true},
        {"signed, owned by another user",
         [&](TempDirectory& d) {
             const auto program = signedCopy(d, "p");
             EXPECT_EQ(::chown(program.c_str(), 65534, 65534), 0);
             return program;
         },
         "p (owner uid 65534, mode 0755)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) continue;
        TempDirectory directory;
        const auto program = c.install(directory);
        testing::internal::CaptureStderr();
        const unsigned long pid = Tools::Run(Quoted(program), L"x");
        const std::string said = testing::internal::GetCapturedStderr();
        ExpectNoChildProcess();
        if (c.refusal == nullptr) {
            EXPECT_NE(pid, 0u);
            EXPECT_TRUE(WaitForRecord(program));
            continue;
        }
        EXPECT_EQ(pid, 0u);
        EXPECT_NE(said.find("Tools::Run: refused " + program.string() + ": "), std::string::npos)
            << said;
        EXPECT_NE(said.find(c.refusal), std::string::npos) << said;
        EXPECT_FALSE(std::filesystem::exists(program.string() + ".record"));
        fs::permissions(directory.Path(), fs::perms::owner_all, fs::perm_options::add);
    }
}

// Renames swap an unsigned program and the signed one at the program's path as fast as they
// can while programs are started from it: whichever file Run opens is the one it verifies and
// starts, so the unsigned one never runs.
TEST(ToolsRunTest, ARenameOverTheProgramNeverStartsAnotherProgram) {
    namespace fs = std::filesystem;
    TempDirectory directory;
    const auto genuine = directory.CopyProgram(SIGNED_RECORD_ARGUMENTS_PATH, "genuine");
    const auto impostor = WriteImpostor(directory, "impostor");
    const auto program = directory.Path() / "program";
    fs::copy_file(genuine, program);

    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    TestSupport::Descendants descendants;
    std::thread swapper([&] {
        const auto staged = directory.Path() / "staged";
        while (!stop.load()) {
            for (const auto& source : {impostor, genuine}) {
                fs::create_hard_link(source, staged);
                fs::rename(staged, program);
                swaps.fetch_add(1);
            }
        }
    });
    int started = 0;
    for (int run = 0; run < 100; ++run) {
        if (Tools::Run(Quoted(program), L"x") != 0) ++started;
    }
    stop.store(true);
    swapper.join();
    // Every program started has ended, an impostor among them would have left its mark.
    EXPECT_GE(descendants.WaitForAll(), started);
    EXPECT_FALSE(fs::exists(directory.Path() / "impostor.ran"));
    std::printf("%d of 100 starts ran the signed program, %d renames\n", started, swaps.load());
}

// Starts `program` directly, as any caller of exec would, from `workingDirectory`: 0 when it
// ran and exited normally, else the exec's error number or the exit status.
int ExecDirectly(const std::filesystem::path& program,
                 const std::filesystem::path& workingDirectory) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(workingDirectory.c_str()) != 0) _exit(126);
        const std::string name = program.string();
        char* const argv[] = {const_cast<char*>(name.c_str()), nullptr};
        ::execv(name.c_str(), argv);
        _exit(errno & 0x7f);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// Where the working directory is changed for one test and restored after it.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const std::filesystem::path& to)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(to);
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  private:
    std::filesystem::path previous_;
};

// The system's dynamic loader, as the built test programs name it.
std::string SystemInterpreter() {
    const int opened = ::open(SIGNED_RECORD_ARGUMENTS_PATH, O_RDONLY | O_CLOEXEC);
    const auto elf = Quellon::Linux::ReadProgramInterpreter(opened);
    ::close(opened);
    EXPECT_EQ(elf.fault, "");
    return elf.interpreter;
}

// A signed ELF program is run by the interpreter its PT_INTERP names, which the kernel opens by
// that name at exec time and runs with the host's rights before any of the program's own code:
// a copy of the dynamic loader, or anything else, planted where another user can change it
// would run unsigned. Each attack first shows that the kernel does use the planted interpreter
// when the program is started directly, then that Tools::Run refuses to start it.
TEST(ToolsRunTest, AProgramIsRefusedWhenItsInterpreterIsInAPlaceAnotherUserCouldChange) {
    namespace fs = std::filesystem;
    const fs::path planted = PLANTED_INTERPRETER_PATH;
    const fs::path plantedFolder = planted.parent_path();
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code ignored;
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
            fs::remove_all(folder, ignored);
        }
    } cleanup{plantedFolder};
    fs::remove_all(plantedFolder);
    fs::create_directories(plantedFolder);
    fs::permissions(plantedFolder, fs::perms(0755));
    fs::copy_file(SystemInterpreter(), planted);

    TempDirectory directory;
    const auto absolute = directory.CopyProgram(SIGNED_PLANTED_INTERPRETER_PATH, "absolute");
    const auto relative = directory.CopyProgram(SIGNED_RELATIVE_INTERPRETER_PATH, "relative");
    // The relative name "planted/ld.so" is taken from the working directory, which holds one.
    fs::create_directories(directory.Path() / "planted");
    fs::copy_file(planted, directory.Path() / "planted/ld.so");

    // The window: without its interpreter the program cannot start at all, with it it runs.
    fs::rename(planted, planted.string() + ".away");
    EXPECT_EQ(ExecDirectly(absolute, directory.Path()), ENOENT);
    fs::rename(planted.string() + ".away", planted);
    EXPECT_EQ(ExecDirectly(absolute, directory.Path()), 0);
    EXPECT_EQ(ExecDirectly(relative, directory.Path()), 0);
    EXPECT_EQ(ExecDirectly(relative, plantedFolder), ENOENT);
    fs::remove(absolute.string() + ".record");
    fs::remove(relative.string() + ".record");

    // An interpreter in a place that only root and this user can change starts like the
    // system's own.
    ASSERT_NE(Tools::Run(Quoted(absolute), L"x"), 0u);
    ASSERT_TRUE(WaitForRecord(absolute));
    fs::remove(absolute.string() + ".record");

    struct Case {
        const char* what;
        std::function<void()> plant;
        fs::path program;
        std::string refusal;
        bool needsRoot;
    };
    const Case cases[] = {
        {"interpreter owned by another user",
         [&] { EXPECT_EQ(::chown(planted.c_str(), 65534, 65534), 0); }, absolute,
         "its interpreter " + planted.string() + " is in a place that another user could change: " +
             planted.string() + " (owner uid 65534, mode 0755)",
         true},
        {"interpreter in a folder that others may write",
         [&] { fs::permissions(plantedFolder, fs::perms(0757)); }, absolute,
         "its interpreter " + planted.string() + " is in a place that another user could change: " +
             plantedFolder.string() + " (owner uid " + std::to_string(::geteuid()) + ", mode 0757)",
         false},
        {"interpreter named by a relative path", [] {}, relative,
         "its interpreter planted/ld.so is not an absolute path", false},
    };
    int ran = 0;
    int attacks = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) continue;
        c.plant();
        ++attacks;
        WorkingDirectory inside(directory.Path());
        // This process reaps what Run leaves behind: a program it started, running or ended,
        // stays a child here until it is reaped.
        TestSupport::Descendants started;
        testing::internal::CaptureStderr();
        const unsigned long pid = Tools::Run(Quoted(c.program), L"x");
        const std::string said = testing::internal::GetCapturedStderr();
        ExpectNoChildProcess();
        EXPECT_EQ(pid, 0u);
        EXPECT_NE(said.find("Tools::Run: refused " + c.program.string() + ": " + c.refusal),
                  std::string::npos)
            << said;
        // Once every process started here has ended, a program that ran has written its record.
        EXPECT_EQ(started.WaitForAll(), 0) << "a program was started";
        if (fs::exists(c.program.string() + ".record")) ++ran;
    }
    EXPECT_EQ(ran, 0) << ran << " of " << attacks << " programs ran with a planted interpreter";
}

// A program that needs no interpreter (static-pie) starts as any signed program does.
TEST(ToolsRunTest, AStaticPieProgramStarts) {
#ifndef SIGNED_STATIC_PIE_PATH
    GTEST_SKIP() << "a sanitizer build cannot link a static-pie program";
#else
    TempDirectory directory;
    const auto program = directory.CopyProgram(SIGNED_STATIC_PIE_PATH, "static pie");
    const int opened = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(Quellon::Linux::ReadProgramInterpreter(opened).interpreter, "");
    ::close(opened);
    ASSERT_NE(Tools::Run(Quoted(program), L"a"), 0u);
    const auto record = WaitForRecord(program);
    ASSERT_TRUE(record) << "the static-pie program did not run";
    EXPECT_EQ(record->argv, (std::vector<std::string>{program.string(), "a"}));
#endif
}

}  // namespace
