// A host that is running while the installer or the uninstaller meets it: it starts PROGRAM
// suspended (so that its image is mapped and nothing of it runs; "-" for none), loads each DLL
// as a host loads the plug-in and its companions, opens each FILE given as hold:FILE for reading
// without sharing it for writing or deleting, writes READY, and keeps all of it until STOP
// exists (at most 120 s). Then it ends the suspended program, gives the DLLs back and exits
// with 0.
//
//   RunningHost READY STOP PROGRAM|- [DLL | hold:FILE ...]
//
// Exits with 2 on a usage error and with the system's error code when PROGRAM cannot be
// started or a DLL cannot be loaded (the cause goes to standard error), and with 3 when STOP
// never came.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool Exists(const wchar_t* path) {
    return ::GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

bool WriteReady(const wchar_t* path) {
    HANDLE file = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = ::WriteFile(file, "ready\n", 6, &written, nullptr);
    return ::CloseHandle(file) != 0 && ok != 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fputs("usage: RunningHost READY STOP PROGRAM|- [DLL | hold:FILE ...]\n", stderr);
        return 2;
    }
    const wchar_t* ready = argv[1];
    const wchar_t* stop = argv[2];
    const std::wstring program = argv[3];
    std::wstring commandLine = L"\"" + program + L"\" --help";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (program != L"-" &&
        ::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                         CREATE_SUSPENDED, nullptr, nullptr, &startup, &process) == 0) {
        const DWORD error = ::GetLastError();
        std::fprintf(stderr, "RunningHost: cannot start %ls suspended (error %lu)\n", argv[3],
                     error);
        return static_cast<int>(error);
    }
    std::vector<HMODULE> modules;
    std::vector<HANDLE> files;
    int result = 0;
    for (int index = 4; index < argc && result == 0; ++index) {
        const std::wstring argument = argv[index];
        if (argument.rfind(L"hold:", 0) == 0) {
            const HANDLE file =
                ::CreateFileW(argument.c_str() + 5, GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                result = static_cast<int>(::GetLastError());
                std::fprintf(stderr, "RunningHost: cannot open %ls (error %d)\n",
                             argument.c_str() + 5, result);
            } else {
                files.push_back(file);
            }
            continue;
        }
        const HMODULE module =
            ::LoadLibraryExW(argv[index], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (module == nullptr) {
            result = static_cast<int>(::GetLastError());
            std::fprintf(stderr, "RunningHost: cannot load %ls (error %d)\n", argv[index], result);
        } else {
            modules.push_back(module);
        }
    }
    if (result == 0 && !WriteReady(ready)) {
        result = static_cast<int>(::GetLastError());
        std::fprintf(stderr, "RunningHost: cannot write %ls (error %d)\n", ready, result);
    }
    if (result == 0) {
        result = 3;
        for (int waited = 0; waited < 120000; waited += 50) {
            if (Exists(stop)) {
                result = 0;
                break;
            }
            ::Sleep(50);
        }
    }
    if (process.hProcess != nullptr) {
        ::TerminateProcess(process.hProcess, 0);
        ::WaitForSingleObject(process.hProcess, 10000);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    for (const HANDLE file : files) ::CloseHandle(file);
    for (auto module = modules.rbegin(); module != modules.rend(); ++module) {
        ::FreeLibrary(*module);
    }
    return result;
}
