// Test program: records how it was started into "<its own path>.record", written whole and
// then renamed into place so that a reader never sees half a record. Fields are "key=value"
// texts, each ended by a NUL byte so that arguments may hold any other character:
//   pid=<process id>
//   arg=<argument>             argv[0], argv[1], ... in order, as UTF-8
// The arguments are split from the command line the way the C runtime splits it.

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Utf8.h"

namespace {

void Field(std::string& record, const char* key, const std::string& value) {
    record.append(key).append("=").append(value).push_back('\0');
}

}  // namespace

int main() {
    std::string record;
    Field(record, "pid", std::to_string(GetCurrentProcessId()));

    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr) return 2;
    for (int i = 0; i < argc; ++i) Field(record, "arg", Quellon::Text::WideToUtf8(argv[i]));
    LocalFree(argv);

    std::wstring self(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (length == 0 || length >= self.size()) return 2;
    self.resize(length);
    const std::filesystem::path target = self + L".record";
    const std::filesystem::path temporary =
        self + L".record." + std::to_wstring(GetCurrentProcessId());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << record;
        if (!out.flush()) return 3;
    }
    std::error_code error;
    std::filesystem::rename(temporary, target, error);
    return error ? 4 : 0;
}
