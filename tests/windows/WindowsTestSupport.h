#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

// What the Windows suites share: the build tree as Windows programs under Wine name it, a
// scratch folder per test, and starting other programs.
namespace WindowsTest {

// A path of the build tree as Windows programs under Wine name it (drive Z: is the root).
std::wstring FromBuildTree(const std::string& path);

std::string Narrow(const std::wstring& text);
std::string ReadAll(const std::wstring& path);
// Changes one bit of the byte at `position`.
void FlipByte(const std::wstring& path, std::uintmax_t position);

// Sets QUELLON_PLANTED_MARKER for this process and the programs it starts, so that planted
// code that runs leaves a line in `path`.
class PlantedMarker {
  public:
    explicit PlantedMarker(std::wstring path) : path_(std::move(path)) {
        ::SetEnvironmentVariableW(L"QUELLON_PLANTED_MARKER", path_.c_str());
    }
    ~PlantedMarker() { ::SetEnvironmentVariableW(L"QUELLON_PLANTED_MARKER", nullptr); }
    PlantedMarker(const PlantedMarker&) = delete;
    PlantedMarker& operator=(const PlantedMarker&) = delete;
    std::string Lines() const {
        return std::filesystem::exists(path_) ? ReadAll(path_) : std::string();
    }

  private:
    std::wstring path_;
};

// A fresh folder for one test below WINDOWS_SCRATCH_DIR, removed again at the end.
class Scratch {
  public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::wstring operator/(const std::wstring& name) const { return path + L"/" + name; }
    const std::wstring& Path() const { return path; }

  private:
    std::wstring path;
};

struct StartOptions {
    StartOptions(std::wstring output = {}, std::wstring directory = {}, std::wstring pathFirst = {})
        : output(std::move(output)),
          directory(std::move(directory)),
          pathFirst(std::move(pathFirst)) {}
    // Where standard output and standard error go; none when empty.
    std::wstring output;
    // The working directory; this process's when empty.
    std::wstring directory;
    // A folder put first on PATH; none when empty.
    std::wstring pathFirst;
};

// Starts `program` with `arguments` (the command line is the quoted program and them); the
// process handle, or null.
HANDLE Start(const std::wstring& program, const std::wstring& arguments,
             const StartOptions& options = {});

// Runs a program to its end (at most 60 s) and gives its exit code.
DWORD RunToEnd(const std::wstring& program, const std::wstring& arguments,
               const StartOptions& options = {});

// Every process started from this one, and from those, while it lives, is counted in a job
// object that this process joins: WaitForAll returns once none of them is left, so that a test
// can check what such a process would have left behind without guessing how long it might
// take. A process joins a job for good; one per test process.
class StartedProcesses {
  public:
    StartedProcesses();
    ~StartedProcesses();
    StartedProcesses(const StartedProcesses&) = delete;
    StartedProcesses& operator=(const StartedProcesses&) = delete;

    // Waits (at most 60 s, then the test fails) until this process is the job's only one;
    // gives how many processes the job has held besides this one.
    unsigned long WaitForAll();

  private:
    HANDLE job_ = nullptr;
};

}  // namespace WindowsTest
