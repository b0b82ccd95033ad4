/*
 * Gives the Windows tests their paths, file access, scratch directories and processes. Start
 * launches one program and hands its process handle to the caller, and RunToEnd builds on it to
 * wait for the exit code. StartedProcesses instead follows processes whose handles the test never
 * sees, by placing the test process in a job that its children join, so it has to be created
 * before they start.
 */
#include "WindowsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <vector>

namespace WindowsTest {

namespace fs = std::filesystem;

// Expects a path that begins with a slash: "/build/x" becomes "Z:/build/x", whereas "build/x"
// would become relative to the current directory of drive Z.
std::wstring FromBuildTree(const std::string& path) {
    std::wstring wide = L"Z:" + fs::path(path).wstring();
    std::replace(wide.begin(), wide.end(), L'\\', L'/');
    return wide;
}

std::string Narrow(const std::wstring& text) {
    return fs::path(text).string();
}

// Binary mode keeps line ends as they are in the file. A file that cannot be opened reads as empty
// text.
std::string ReadAll(const std::wstring& path) {
    std::ifstream file(fs::path(path), std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Changes the lowest bit of one byte and keeps the file size, so 0x41 becomes 0x40 and a second
// call restores it. The position must lie inside the file; beyond its end the read fails and
// nothing is written.
void FlipByte(const std::wstring& path, std::uintmax_t position) {
    std::fstream file(fs::path(path), std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(position));
    char byte = 0;
    file.get(byte);
    // Reading moved the position on by one, and a file stream needs a seek between a read and a
    // write.
    file.seekp(static_cast<std::streamoff>(position));
    file.put(static_cast<char>(byte ^ 0x01));
}

// Needs a running test, whose suite and name go into the path. The counter keeps two objects apart
// when one test creates them within the same clock tick.
Scratch::Scratch() {
    static std::atomic<int> counter{0};
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    path = FromBuildTree(WINDOWS_SCRATCH_DIR) + L"/" +
           fs::path(std::string(test->test_suite_name()) + "." + test->name()).wstring() + L"." +
           std::to_wstring(::GetCurrentProcessId()) + L"." + std::to_wstring(::GetTickCount64()) +
           L"." + std::to_wstring(counter++);
    fs::create_directories(path);
}

Scratch::~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

namespace {

// This process's environment with `folder` first on PATH, as CreateProcessW takes it.
std::vector<wchar_t> EnvironmentWithPathFirst(const std::wstring& folder) {
    // The block is a row of null-terminated NAME=value texts, closed by one further null.
    std::vector<wchar_t> block;
    bool pathSeen = false;
    wchar_t* const environment = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = environment; *entry != L'\0'; entry += wcslen(entry) + 1) {
        std::wstring variable = entry;
        // Names of variables ignore case on Windows, so "Path=C:\Windows" matches too. With the
        // folder D:\t it becomes "PATH=D:\t;C:\Windows".
        if (_wcsnicmp(entry, L"PATH=", 5) == 0) {
            variable = L"PATH=" + folder + L";" + variable.substr(5);
            pathSeen = true;
        }
        block.insert(block.end(), variable.begin(), variable.end());
        block.push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(environment);
    if (!pathSeen) {
        const std::wstring variable = L"PATH=" + folder;
        block.insert(block.end(), variable.begin(), variable.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

}  // namespace

// Returns the process handle, which the caller must close, or null if the process could not be
// created. Empty options leave the output, PATH and current directory as inherited.
HANDLE Start(const std::wstring& program, const std::wstring& arguments,
             const StartOptions& options) {
    std::wstring text = L"\"" + program + L"\" " + arguments;
    // CreateProcessW may write into the command line, so it gets a modifiable, null-terminated
    // copy.
    std::vector<wchar_t> commandLine(text.begin(), text.end());
    commandLine.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!options.output.empty()) {
        // The child can use the output file only if the handle is inheritable and CreateProcessW
        // is told to inherit handles; both are needed.
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        file = ::CreateFileW(options.output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = file;
        startup.hStdError = file;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    }
    // Declared outside the condition because the block must live until CreateProcessW has
    // returned.
    std::vector<wchar_t> environment;
    if (!options.pathFirst.empty()) environment = EnvironmentWithPathFirst(options.pathFirst);
    PROCESS_INFORMATION started{};
    const BOOL ok = ::CreateProcessW(
        program.c_str(), commandLine.data(), nullptr, nullptr, file != INVALID_HANDLE_VALUE,
        environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT,
        environment.empty() ? nullptr : environment.data(),
        options.directory.empty() ? nullptr : options.directory.c_str(), &startup, &started);
    // The child holds its own inherited handle, so closing this one does not cut off its output.
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    if (!ok) return nullptr;
    ::CloseHandle(started.hThread);
    return started.hProcess;
}

// Two values stand apart from real exit codes: 0xFFFFFFFF when the process did not start, and
// 0xFFFFFFFE when it has not ended within 60 seconds, in which case it is left running.
DWORD RunToEnd(const std::wstring& program, const std::wstring& arguments,
               const StartOptions& options) {
    HANDLE process = Start(program, arguments, options);
    if (process == nullptr) return 0xFFFFFFFF;
    DWORD code = 0xFFFFFFFE;
    if (::WaitForSingleObject(process, 60000) == WAIT_OBJECT_0) {
        ::GetExitCodeProcess(process, &code);
    }
    ::CloseHandle(process);
    return code;
}

StartedProcesses::StartedProcesses() : job_(::CreateJobObjectW(nullptr, nullptr)) {
    EXPECT_NE(job_, nullptr) << "CreateJobObjectW: error " << ::GetLastError();
    if (job_ != nullptr) {
        EXPECT_NE(::AssignProcessToJobObject(job_, ::GetCurrentProcess()), 0)
            << "AssignProcessToJobObject: error " << ::GetLastError();
    }
}

// Closing the handle ends no process, as the job has no limit set that would do so.
StartedProcesses::~StartedProcesses() {
    if (job_ != nullptr) ::CloseHandle(job_);
}

// Returns how many processes have joined the job besides the test process, including those already
// ended. With two started and one finished, 2 are active and 3 in total; once the other ends, 1 is
// active and the result is 2.
unsigned long StartedProcesses::WaitForAll() {
    if (job_ == nullptr) return 0;
    const DWORD giveUp = ::GetTickCount() + 60000;
    for (;;) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION counts{};
        if (::QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &counts,
                                        sizeof counts, nullptr) == 0) {
            ADD_FAILURE() << "QueryInformationJobObject: error " << ::GetLastError();
            return 0;
        }
        if (counts.ActiveProcesses <= 1) return counts.TotalProcesses - 1;
        // The signed difference stays right when the tick count wraps round to zero, where a plain
        // comparison could give up at once.
        if (static_cast<LONG>(::GetTickCount() - giveUp) > 0) {
            ADD_FAILURE() << counts.ActiveProcesses - 1
                          << " started processes still run after 60 s";
            return counts.TotalProcesses - 1;
        }
        ::Sleep(10);
    }
}

}  // namespace WindowsTest
