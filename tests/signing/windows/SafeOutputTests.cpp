// How qlsign.exe writes a signed file: through a temporary file that the system deletes when
// its handle closes, so that a qlsign killed halfway leaves nothing behind, put in place with
// ReplaceFileW, so that the file keeps what Windows keeps on a replace, its attributes among it.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "RunProgram.h"
#include "TestSupport.h"

namespace {

using namespace QLSignTest;
namespace fs = std::filesystem;

TestSupport::ProgramResult Qlsign(const std::vector<std::string>& arguments) {
    return TestSupport::RunProgram(QLSIGN_TOOL, arguments);
}

// The temporary files qlsign left in `folder`.
std::vector<fs::path> Temporaries(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().wstring().find(L".qlsign-") != std::wstring::npos) {
            found.push_back(entry.path());
        }
    }
    return found;
}

TEST(SafeOutput, InPlaceTheFileKeepsItsAttributes) {
    const DWORD cases[] = {
        FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_READONLY,
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE};
    for (const DWORD attributes : cases) {
        SCOPED_TRACE(attributes);
        TestSupport::TempDirectory dir;
        const fs::path file = dir.Write("file.dll", Content(3000, 2));
        const fs::path out = dir.Write("out.dll", Content(10, 3));
        for (const fs::path& target : {file, out}) {
            ASSERT_TRUE(SetFileAttributesW(target.c_str(), attributes));
        }
        // As the system reports them (Wine adds the archive attribute).
        const DWORD before = GetFileAttributesW(file.c_str());
        ASSERT_EQ(before & attributes, attributes);
        const auto inPlace = Qlsign({"sign", "-k", QLSIGN_TEST_PRIVATE_KEY, file.string()});
        ASSERT_EQ(inPlace.status, 0) << inPlace.err;
        const auto overOut =
            Qlsign({"sign", "-k", QLSIGN_TEST_PRIVATE_KEY, "-o", out.string(), file.string()});
        EXPECT_EQ(overOut.status, 1) << "the file is signed already: " << overOut.err;
        const auto replaced = Qlsign({"sign", "-k", QLSIGN_TEST_PRIVATE_KEY, "--replace", "-o",
                                      out.string(), file.string()});
        ASSERT_EQ(replaced.status, 0) << replaced.err;
        for (const fs::path& target : {file, out}) {
            EXPECT_EQ(GetFileAttributesW(target.c_str()), before) << target.string();
            EXPECT_EQ(VerifyFileCode(target), 0) << target.string();
        }
        EXPECT_TRUE(Temporaries(dir.Path()).empty());
        for (const fs::path& target : {file, out}) {
            SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        }
    }
}

// Starts qlsign with `arguments`, waits until its temporary file is there and kills it then:
// true when the temporary file was seen (the kill came while it was being written).
bool KillWhileWriting(const fs::path& folder, const std::wstring& arguments) {
    std::wstring commandLine = L"\"" + fs::path(QLSIGN_TOOL).wstring() + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &process)) {
        ADD_FAILURE() << "cannot start qlsign: error " << GetLastError();
        return false;
    }
    CloseHandle(process.hThread);
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!seen && std::chrono::steady_clock::now() < deadline &&
           WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
        seen = !Temporaries(folder).empty();
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    TerminateProcess(process.hProcess, 9);
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    return seen;
}

// The attack on the output's folder is the crash: a signer killed at the worst moment must
// leave neither a part of the signed file nor a stray temporary one.
TEST(SafeOutput, AKilledQlsignLeavesNoTemporaryFile) {
    TestSupport::TempDirectory dir;
    const fs::path input = dir / "big.bin";
    {
        // Mostly a hole: quick to make, and long enough to read that the kill comes in time.
        HANDLE file = CreateFileW(input.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        LARGE_INTEGER size;
        size.QuadPart = 384ll << 20;
        ASSERT_TRUE(SetFilePointerEx(file, size, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(file));
        CloseHandle(file);
    }
    const std::wstring key = fs::path(QLSIGN_TEST_PRIVATE_KEY).wstring();
    const std::wstring cases[] = {
        L"sign -k \"" + key + L"\" \"" + input.wstring() + L"\"",
        L"sign -k \"" + key + L"\" -o \"" + (dir / "new.bin").wstring() + L"\" \"" +
            input.wstring() + L"\"",
    };
    for (const std::wstring& arguments : cases) {
        bool seen = false;
        for (int attempt = 0; attempt < 3 && !seen; ++attempt) {
            seen = KillWhileWriting(dir.Path(), arguments);
        }
        ASSERT_TRUE(seen) << "qlsign was never caught writing: the test proves nothing";
        std::vector<fs::path> left;
        for (int wait = 0; wait < 100 && !(left = Temporaries(dir.Path())).empty(); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(left.empty()) << left.front().string() << " was left behind";
        EXPECT_FALSE(fs::exists(dir / "new.bin"));
        EXPECT_EQ(fs::file_size(input), 384ull << 20) << "the input changed";
    }
}

// A named pipe that nobody writes and the NUL device as the file to sign or verify: refused by
// name, and neither waits on the pipe.
TEST(SafeOutput, APipeOrDeviceAsTheInputIsRefusedByNameWithoutWaiting) {
    TestSupport::TempDirectory dir;
    const std::wstring pipeName =
        L"\\\\.\\pipe\\qlsign-input-" + std::to_wstring(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                   PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    const std::string pipePath = fs::path(pipeName).string();
    const std::string out = (dir / "out").string();
    for (const std::string& input : {pipePath, std::string("NUL")}) {
        SCOPED_TRACE(input);
        const std::vector<std::vector<std::string>> runs = {
            {"sign", "-k", QLSIGN_TEST_PRIVATE_KEY, input},
            {"sign", "-k", QLSIGN_TEST_PRIVATE_KEY, "-o", out, input},
            {"verify", input},
        };
        for (const auto& arguments : runs) {
            SCOPED_TRACE(arguments[0] + " " + arguments[arguments.size() - 2]);
            const auto result = Qlsign(arguments);
            EXPECT_EQ(result.status, 1) << result.err;
            EXPECT_NE(result.err.find("qlsign: " + input + ": "), std::string::npos) << result.err;
            EXPECT_FALSE(fs::exists(out));
            // A client that connected has gone; the next one may connect again.
            DisconnectNamedPipe(pipe);
        }
    }
    CloseHandle(pipe);
}

}  // namespace
