// What an attacker plants: as a DLL under a companion's or the C++ runtime's name, or as a
// program in the scanner's place. The moment it runs (its DllMain, or its main) it appends one
// line to the file that QUELLON_PLANTED_MARKER names, so that a test sees whether it ever ran;
// the program also leaves one from its TLS callback, which runs before its main.

#include <windows.h>

namespace {

void Mark(const char* what) {
    wchar_t marker[32768];
    const DWORD length = ::GetEnvironmentVariableW(L"QUELLON_PLANTED_MARKER", marker, 32768);
    if (length == 0 || length >= 32768) return;
    HANDLE file = ::CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(file, what, static_cast<DWORD>(lstrlenA(what)), &written, nullptr);
    ::WriteFile(file, "\n", 1, &written, nullptr);
    ::CloseHandle(file);
}

}  // namespace

#ifdef PLANTED_PROGRAM
// A TLS callback runs before main, once the process is resumed.
void NTAPI PlantedTlsCallback(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_PROCESS_ATTACH) Mark("planted TLS callback ran");
}
extern "C" __attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK plantedTlsCallback =
    PlantedTlsCallback;

int main() {
    Mark("planted program ran");
    return 0;
}
#else
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) Mark("planted DLL ran");
    return TRUE;
}
#endif
