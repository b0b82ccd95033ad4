// Another process for the share-mode tests: it opens a file the way a writer would.
//
//   FileHolder try-write PATH          exits with 0 when PATH opens for writing, else with the
//                                      system's error code
//   FileHolder hold-write PATH EVENT   opens PATH for writing, signals the named event, then
//                                      holds the file open until it is ended (at most 60 s)

#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 100;
    const std::wstring mode = argv[1];
    HANDLE file = ::CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
    if (mode == L"hold-write" && argc >= 4) {
        HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]);
        if (ready == nullptr) return 101;
        ::SetEvent(ready);
        ::Sleep(60000);
    }
    ::CloseHandle(file);
    return 0;
}
