/*
 * Copies standard input, or contents handed in, to a temporary file that has a real name. Both
 * constructors make the spool, keep its handle in handle_ as an integer, fill it and set path_
 * last. The open handle keeps the file alive, so the path must not be used after the destructor.
 */
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "FileList.h"
#include "PathText.h"

namespace {

// A file in the temporary folder that the system deletes when its last handle closes.
HANDLE MakeSpool(std::filesystem::path& file) {
    file = std::filesystem::temp_directory_path() /
           (".qlsign-stdin-" + std::to_string(std::random_device{}()));
    // CREATE_NEW fails if the random name is taken, so no existing file is overwritten. Without
    // the read sharing, a second open for reading would be refused while this handle is held.
    HANDLE spool =
        ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (spool == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("-: cannot make a temporary file: system error " +
                                 std::to_string(::GetLastError()));
    }
    return spool;
}

void WriteAll(HANDLE spool, const char* data, std::size_t size) {
    DWORD written = 0;
    // A count short of size is a failure too, even if WriteFile reports success.
    if (size != 0 && (::WriteFile(spool, data, static_cast<DWORD>(size), &written, nullptr) == 0 ||
                      written != size)) {
        throw std::runtime_error("-: cannot spool standard input: system error " +
                                 std::to_string(::GetLastError()));
    }
}

}  // namespace

StandardInputSpool::StandardInputSpool() {
    std::filesystem::path file;
    HANDLE spool = MakeSpool(file);
    handle_ = reinterpret_cast<long long>(spool);
    // Text mode would turn CR LF into LF and stop at a Ctrl-Z byte, so this precedes the first
    // read.
    _setmode(_fileno(stdin), _O_BINARY);
    char buffer[1 << 16];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) {
        WriteAll(spool, buffer, got);
    }
    // fread gives 0 both at the end and on an error; ferror tells them apart.
    if (std::ferror(stdin)) throw std::runtime_error("-: cannot read standard input");
    path_ = PathText(file);
}

StandardInputSpool::StandardInputSpool(std::string_view contents) {
    std::filesystem::path file;
    HANDLE spool = MakeSpool(file);
    handle_ = reinterpret_cast<long long>(spool);
    WriteAll(spool, contents.data(), contents.size());
    path_ = PathText(file);
}

StandardInputSpool::~StandardInputSpool() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}
