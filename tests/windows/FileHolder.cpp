// Another process for the share-mode and place tests: it opens a file the way a writer would,
// or attacks the folders above a file that the product holds.
//
//   FileHolder try-write PATH          exits with 0 when PATH opens for writing, else with the
//                                      system's error code
//   FileHolder hold-write PATH EVENT   opens PATH for writing, signals the named event, then
//                                      holds the file open until it is ended (at most 60 s)
//   FileHolder try-rename FROM TO      exits with 0 when FROM could be renamed to TO, else with
//                                      the system's error code
//   FileHolder swap-folder FILE FOLDER TWIN STOP
//                                      watches FILE: the moment an open for DELETE access fails
//                                      with a sharing violation (someone holds it locked), it
//                                      renames FOLDER away and TWIN into its place, until it has
//                                      swapped once or the named event STOP is signalled. Exits
//                                      with the number of times it saw the lock (at most 999),
//                                      plus 1000 when a swap succeeded.
//   FileHolder swap-folder-opened FILE FOLDER TWIN STOP
//                                      the same, but FOLDER is opened first (attributes only,
//                                      sharing everything, so no later hold conflicts with it)
//                                      and renamed away through that handle: Wine lets such a
//                                      handle rename a held folder, Windows asks it for DELETE
//                                      access.

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Renames the folder open as `handle` to the full path `to`.
bool RenameThrough(HANDLE handle, const std::wstring& to) {
    std::wstring name = L"\\??\\" + to;
    for (auto& c : name) c = c == L'/' ? L'\\' : c;
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::copy(name.begin(), name.end(), rename->FileName);
    return ::SetFileInformationByHandle(handle, FileRenameInfo, rename,
                                        static_cast<DWORD>(buffer.size())) != 0;
}

int SwapFolder(const wchar_t* watched, const std::wstring& folder, const wchar_t* twin,
               const wchar_t* stopName, bool opened) {
    HANDLE stop = ::OpenEventW(SYNCHRONIZE, FALSE, stopName);
    if (stop == nullptr) return 101;
    const std::wstring away = folder + L".away";
    HANDLE folderHandle = INVALID_HANDLE_VALUE;
    if (opened) {
        folderHandle = ::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (folderHandle == INVALID_HANDLE_VALUE) return 102;
    }
    int sightings = 0;
    const DWORD deadline = ::GetTickCount() + 60000;
    while (::WaitForSingleObject(stop, 0) == WAIT_TIMEOUT && ::GetTickCount() < deadline) {
        HANDLE probe =
            ::CreateFileW(watched, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe != INVALID_HANDLE_VALUE) {
            ::CloseHandle(probe);
            continue;
        }
        if (::GetLastError() != ERROR_SHARING_VIOLATION) continue;
        if (sightings < 999) ++sightings;
        if (opened ? !RenameThrough(folderHandle, away)
                   : ::MoveFileExW(folder.c_str(), away.c_str(), 0) == 0) {
            continue;
        }
        if (::MoveFileExW(twin, folder.c_str(), 0) != 0) return 1000 + sightings;
        ::MoveFileExW(away.c_str(), folder.c_str(), 0);
    }
    return sightings;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 100;
    const std::wstring mode = argv[1];
    if (mode == L"try-rename") {
        if (argc < 4) return 100;
        return ::MoveFileExW(argv[2], argv[3], 0) != 0 ? 0 : static_cast<int>(::GetLastError());
    }
    if (mode == L"swap-folder" || mode == L"swap-folder-opened") {
        return argc < 6
                   ? 100
                   : SwapFolder(argv[2], argv[3], argv[4], argv[5], mode == L"swap-folder-opened");
    }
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
