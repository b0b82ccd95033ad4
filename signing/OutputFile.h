#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ContentDigest.h"

// Where a signed file is written, the way release engineers' trusted tools write: a regular
// file through a temporary file beside it that is flushed to disk and renamed over it (so a
// crash leaves the old file or the whole new one, never a part), keeping an in-place file's
// owner, group, mode, extended attributes and ACL; a FIFO or character device written
// through; nothing else replaced. Each platform implements it in its own directory. On
// Windows the temporary file is deleted by the system when its handle closes, however qlsign
// ends, until it is kept; it takes an existing file's place through ReplaceFileW, so the file
// keeps its DACL, creation time and named streams as Windows keeps them on a replace, and its
// attributes (read-only and hidden among them) are set again as they were; its owner is not
// kept. A new file gets the input's read-only attribute. An output that is a reparse point is
// refused.
namespace QLSign {

class OutputFile : public ByteSink {
  public:
    // `output` is the output as the user named it, symbolic links already followed; `input`
    // the file being signed; `inPlace` whether `output` is the input's own file. A file with
    // other hard links is refused in place unless `force`. Throws SigningError naming `output`
    // and the system's reason.
    static std::unique_ptr<OutputFile> Create(const std::filesystem::path& output,
                                              const std::filesystem::path& input, bool inPlace,
                                              bool force);

    // A temporary file that was not committed is removed.
    ~OutputFile() override = default;

    // Makes what was written the output. Throws SigningError on failure (the temporary file is
    // then removed); returns what the user should be told (links that keep the old contents,
    // an owner that could not be kept).
    virtual std::vector<std::string> Commit() = 0;

    // The system's reason for the first failed Write; empty when none failed.
    virtual std::string WriteFailure() const = 0;

    // Notes from Create, such as the links that will keep the old contents.
    const std::vector<std::string>& Notes() const { return notes_; }

  protected:
    std::vector<std::string> notes_;
};

// Makes an interruption by SIGINT, SIGTERM or SIGHUP (Ctrl-C or closing the console on
// Windows) remove the temporary file of an output being written before the process ends with
// the signal's status. For the command-line tool; idempotent.
void RemoveTemporaryOutputOnInterrupt();

}  // namespace QLSign
