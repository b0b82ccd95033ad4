/*
 * Asks the Windows API for the program's path, growing the buffer until it fits.
 */
#include "OwnProcess.h"

#include <windows.h>

#include <vector>

std::filesystem::path OwnProgramFile(std::error_code& error) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) {
            error.assign(static_cast<int>(::GetLastError()), std::system_category());
            return {};
        }
        // A length equal to the size means the path was cut: 260 returned for 260 doubles the
        // buffer to 520 and asks again.
        if (length < size) {
            error.clear();
            return std::filesystem::path(std::wstring(buffer.data(), length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

unsigned long OwnProcessId() {
    return ::GetCurrentProcessId();
}
