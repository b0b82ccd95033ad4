#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ContentDigest.h"
#include "FileSource.h"

// Where a signed file is written, the way release engineers' trusted tools write: a regular
// file through a temporary file in its folder that is flushed to disk and only then put in its
// place (so a crash leaves the old file or the whole new one, never a part); a FIFO or character
// device written through; nothing else replaced. A new output gets the input's mode without the
// set-user-ID and set-group-ID bits. Each platform implements it in its own directory, and says
// there how it treats links in the output's name and how it makes sure that the file it
// replaces is the one it examined. On Linux an in-place file keeps its owner, group, mode,
// extended attributes and ACL. On Windows the temporary file is deleted by the system when its
// handle closes, however qlsign ends, until it is kept; it takes an existing file's place
// through ReplaceFileW, so the file keeps its DACL, creation time and named streams as Windows
// keeps them on a replace, and its attributes (read-only and hidden among them) are set again as
// they were; its owner is not kept. A new file gets the input's read-only attribute. An output
// that is a reparse point is refused.
namespace QLSign {

class OutputFile : public ByteSink {
  public:
    // `output` is the output as the user named it; `input` the file being signed as named, and
    // `read` that file as it was opened for reading. An output that is the file behind `read`
    // is signed in place, its owner, group, mode and attributes taken from `read`, never from a
    // name. A file with other hard links is refused in place unless `force`. Throws
    // OutputError naming the output and the reason.
    static std::unique_ptr<OutputFile> Create(const std::filesystem::path& output,
                                              const std::filesystem::path& input,
                                              const FileSource& read, bool force);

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

    // The file that gets the result, its name's links followed.
    const std::filesystem::path& Written() const { return written_; }

  protected:
    std::vector<std::string> notes_;
    std::filesystem::path written_;
};

// Makes an interruption by SIGINT, SIGTERM or SIGHUP (Ctrl-C or closing the console on
// Windows) remove the temporary file of an output being written before the process ends with
// the signal's status. For the command-line tool; idempotent.
void RemoveTemporaryOutputOnInterrupt();

}  // namespace QLSign
