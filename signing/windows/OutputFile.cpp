#include "OutputFile.h"

#include <windows.h>

#include <atomic>
#include <map>
#include <mutex>
#include <random>

#include "Signer.h"

namespace QLSign {
namespace {

namespace fs = std::filesystem;

std::string Reason(DWORD error) {
    char* text = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string reason =
        length != 0 ? std::string(text, length) : "system error " + std::to_string(error);
    if (text != nullptr) ::LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == '.' || reason.back() == ' ')) {
        reason.pop_back();
    }
    return reason;
}

// The temporary files being written (a batch writes several at once), each by the output
// that writes it, for the console's interrupt handler, which runs on a thread of its own and so
// may wait for the lock.
std::map<const void*, std::wstring> pendingTemporaries;
std::mutex pendingMutex;

void SetPending(const void* owner, const std::wstring& path) {
    std::lock_guard lock(pendingMutex);
    pendingTemporaries[owner] = path;
}

void ClearPending(const void* owner) {
    std::lock_guard lock(pendingMutex);
    pendingTemporaries.erase(owner);
}

BOOL WINAPI RemoveTemporary(DWORD) {
    {
        std::lock_guard lock(pendingMutex);
        for (const auto& [owner, path] : pendingTemporaries) ::DeleteFileW(path.c_str());
    }
    // The system's own handling then ends the process.
    return FALSE;
}

bool WriteAll(HANDLE file, const std::uint8_t* data, std::size_t size, DWORD& error) {
    while (size > 0) {
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD written = 0;
        if (::WriteFile(file, data, ask, &written, nullptr) == 0 || written == 0) {
            error = written == 0 && ::GetLastError() == 0 ? ERROR_DISK_FULL : ::GetLastError();
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Marks an open file to be deleted when its last handle closes (`doomed`), or no longer.
bool SetDeleteOnClose(HANDLE file, bool doomed) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = doomed ? TRUE : FALSE;
    return ::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                        sizeof disposition) != 0;
}

// The signed file under a temporary name beside the output, deleted by the system when its
// handle closes, however the process ends, until Commit keeps it: a killed qlsign leaves no
// temporary file. Commit puts it in the output's place with ReplaceFileW where there is a file
// to replace, which gives the new file the old one's DACL, attributes, creation time and named
// streams, and moves it there where there is none.
class ReplacedFile final : public OutputFile {
  public:
    ReplacedFile(const fs::path& output, const fs::path& input) : output_(output), input_(input) {
        const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
        for (int attempt = 0; attempt < 16 && file_ == INVALID_HANDLE_VALUE; ++attempt) {
            temporary_ = folder / (L"." + output.filename().wstring() + L".qlsign-" +
                                   std::to_wstring(std::random_device{}()));
            // CREATE_NEW opens no existing name, a reparse point included.
            file_ = ::CreateFileW(temporary_.c_str(), GENERIC_WRITE | DELETE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file_ == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
        }
        if (file_ == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            temporary_.clear();
            throw OutputError(output.string() + ": cannot create a file in " + folder.string() +
                              ": " + Reason(error));
        }
        if (!SetDeleteOnClose(file_, true)) {
            const DWORD error = ::GetLastError();
            ::CloseHandle(file_);
            file_ = INVALID_HANDLE_VALUE;
            ::DeleteFileW(temporary_.c_str());
            temporary_.clear();
            throw OutputError(output.string() + ": cannot make a temporary file in " +
                              folder.string() +
                              " that is removed if qlsign is stopped: " + Reason(error));
        }
        SetPending(this, temporary_.wstring());
    }

    ~ReplacedFile() override {
        // Closing the handle deletes the temporary file; the name is removed again only where
        // Commit had kept it and then failed.
        if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
        if (!temporary_.empty() && kept_) ::DeleteFileW(temporary_.c_str());
        if (!temporary_.empty()) ClearPending(this);
    }

    bool Write(const std::uint8_t* data, std::size_t size) override {
        if (error_ != 0) return false;
        return WriteAll(file_, data, size, error_);
    }

    std::string WriteFailure() const override { return error_ != 0 ? Reason(error_) : ""; }

    std::vector<std::string> Commit() override {
        // On disk before it takes the name, so that a crash leaves the old file or the new one.
        if (::FlushFileBuffers(file_) == 0) Fail(output_.string() + ": cannot write");
        const DWORD replaced = ::GetFileAttributesW(output_.c_str());
        const bool replacing = replaced != INVALID_FILE_ATTRIBUTES;
        // Wine's ReplaceFileW takes no forward slashes; Windows takes both.
        const fs::path replacedName = fs::path(output_).make_preferred();
        const fs::path replacementName = fs::path(temporary_).make_preferred();
        if (!replacing) {
            // A new file: moved into place, never over one that appeared meanwhile. From the
            // handle's closing on, this object removes the name when anything fails.
            if (!SetDeleteOnClose(file_, false)) Fail(output_.string() + ": cannot keep it");
            kept_ = true;
            CloseTemporary();
            if (::MoveFileExW(replacementName.c_str(), replacedName.c_str(),
                              MOVEFILE_WRITE_THROUGH) == 0) {
                Fail(output_.string() + ": cannot create it");
            }
            temporary_.clear();
            ClearPending(this);
            // A new file gets the input's read-only attribute, as elsewhere its mode.
            std::error_code ignored;
            fs::permissions(output_, fs::status(input_).permissions(), ignored);
            return {};
        }
        // ReplaceFileW opens the replacement without sharing: the handle is closed first.
        if (!SetDeleteOnClose(file_, false)) Fail(output_.string() + ": cannot keep it");
        kept_ = true;
        CloseTemporary();
        // A read-only file cannot be replaced: the attribute is cleared for the replacement and
        // set again on the new file with the old one's others.
        const bool readOnly = (replaced & FILE_ATTRIBUTE_READONLY) != 0;
        if (readOnly &&
            ::SetFileAttributesW(output_.c_str(), replaced & ~FILE_ATTRIBUTE_READONLY) == 0) {
            Fail(output_.string() + ": cannot clear its read-only attribute");
        }
        if (::ReplaceFileW(replacedName.c_str(), replacementName.c_str(), nullptr,
                           REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) == 0) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
                error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
                // The old file is gone from its name: the new one is all there is, and is
                // moved there instead, or else kept under its temporary name.
                if (::MoveFileExW(replacementName.c_str(), replacedName.c_str(),
                                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
                    const DWORD moveError = ::GetLastError();
                    const std::string kept = temporary_.string();
                    temporary_.clear();
                    ClearPending(this);
                    ::SetLastError(moveError);
                    Fail(output_.string() + ": cannot replace it; the signed file is " + kept);
                }
            } else {
                if (readOnly) ::SetFileAttributesW(output_.c_str(), replaced);
                ::SetLastError(error);
                Fail(output_.string() + ": cannot replace it");
            }
        }
        temporary_.clear();
        ClearPending(this);
        // The old file's attributes, whatever ReplaceFileW took over of them.
        constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                    FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_OFFLINE |
                                    FILE_ATTRIBUTE_TEMPORARY;
        if (::SetFileAttributesW(output_.c_str(), (replaced & kSettable) != 0
                                                      ? replaced & kSettable
                                                      : FILE_ATTRIBUTE_NORMAL) == 0) {
            return {output_.string() +
                    ": its attributes could not be set again: " + Reason(::GetLastError())};
        }
        return {};
    }

  private:
    [[noreturn]] static void Fail(const std::string& what) {
        throw OutputError(what + ": " + Reason(::GetLastError()));
    }

    void CloseTemporary() {
        HANDLE file = file_;
        file_ = INVALID_HANDLE_VALUE;
        if (::CloseHandle(file) == 0) Fail(output_.string() + ": cannot write");
    }

    fs::path output_;
    fs::path input_;
    fs::path temporary_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    DWORD error_ = 0;
    bool kept_ = false;  // the temporary file no longer goes with its handle
};

// A device (NUL, a console) or a pipe: written through, never replaced.
class WrittenThrough final : public OutputFile {
  public:
    WrittenThrough(const fs::path& output, HANDLE file) : output_(output), file_(file) {}
    ~WrittenThrough() override {
        if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
    }
    bool Write(const std::uint8_t* data, std::size_t size) override {
        if (error_ != 0) return false;
        return WriteAll(file_, data, size, error_);
    }
    std::string WriteFailure() const override { return error_ != 0 ? Reason(error_) : ""; }
    std::vector<std::string> Commit() override {
        HANDLE file = file_;
        file_ = INVALID_HANDLE_VALUE;
        if (::CloseHandle(file) == 0) {
            throw OutputError(output_.string() + ": cannot write: " + Reason(::GetLastError()));
        }
        return {};
    }

  private:
    fs::path output_;
    HANDLE file_;
    DWORD error_ = 0;
};

// The file a path names once symbolic links are followed; it need not exist yet.
fs::path FollowLinks(fs::path path) {
    for (int depth = 0; fs::is_symlink(fs::symlink_status(path)); ++depth) {
        if (depth == 40) throw SigningError("too many levels of symbolic links: " + path.string());
        const fs::path target = fs::read_symlink(path);
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

}  // namespace

std::unique_ptr<OutputFile> OutputFile::Create(const fs::path& named, const fs::path& input,
                                               const FileSource&, bool force) {
    // The links in the name are followed, and the file they lead to is written.
    const fs::path output = FollowLinks(named);
    std::error_code different;
    const bool inPlace = fs::equivalent(output, input, different);
    const auto written = [&](std::unique_ptr<OutputFile> file) {
        file->written_ = output;
        return file;
    };
    const DWORD attributes = ::GetFileAttributesW(output.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_FILE_NOT_FOUND) {
            // A device such as NUL has no attributes to read on every system; try it as one.
            HANDLE device =
                ::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
            if (device != INVALID_HANDLE_VALUE && ::GetFileType(device) != FILE_TYPE_DISK) {
                return written(std::make_unique<WrittenThrough>(output, device));
            }
            if (device != INVALID_HANDLE_VALUE) ::CloseHandle(device);
            if (error != ERROR_PATH_NOT_FOUND) {
                throw OutputError(output.string() + ": cannot examine it: " + Reason(error));
            }
        }
        return written(std::make_unique<ReplacedFile>(output, input));
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        throw OutputError(output.string() + ": is a directory");
    }
    // What the name leads to is not what would be replaced: ReplaceFileW and a rename act on the
    // name itself, so the link would become a file and its target stay unsigned.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        throw OutputError(output.string() +
                          ": is a reparse point (a symbolic link, junction or mount point); "
                          "qlsign writes through none: name the file it leads to");
    }
    HANDLE existing = ::CreateFileW(output.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    std::vector<std::string> notes;
    if (existing != INVALID_HANDLE_VALUE) {
        if (::GetFileType(existing) != FILE_TYPE_DISK) {
            ::CloseHandle(existing);
            HANDLE device =
                ::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
            if (device == INVALID_HANDLE_VALUE) {
                throw OutputError(output.string() +
                                  ": cannot open it for writing: " + Reason(::GetLastError()));
            }
            return written(std::make_unique<WrittenThrough>(output, device));
        }
        BY_HANDLE_FILE_INFORMATION information{};
        const bool known = ::GetFileInformationByHandle(existing, &information) != 0;
        ::CloseHandle(existing);
        if (inPlace && known && information.nNumberOfLinks > 1) {
            const DWORD others = information.nNumberOfLinks - 1;
            const std::string links =
                std::to_string(others) + " other link" + (others > 1 ? "s" : "");
            if (!force) {
                throw OutputError(output.string() + " has " + links +
                                  " -- unchanged (--force signs this name, and the links keep "
                                  "the old contents)");
            }
            notes.push_back(output.string() + ": its " + links +
                            (links.ends_with("s") ? " keep" : " keeps") + " the old contents");
        }
    }
    std::unique_ptr<OutputFile> file = std::make_unique<ReplacedFile>(output, input);
    file->notes_ = std::move(notes);
    return written(std::move(file));
}

void RemoveTemporaryOutputOnInterrupt() {
    ::SetConsoleCtrlHandler(RemoveTemporary, TRUE);
}

}  // namespace QLSign
