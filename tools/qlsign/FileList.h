#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "CommandOptions.h"

// A folder under -r that could not be read, and the system's reason ("Permission denied").
struct UnreadableFolder {
    std::string path;
    std::string reason;
};

struct GatheredFiles {
    std::vector<std::string> files;
    // Each folder whose files are missing from `files`, in the order met. The command reports
    // each, goes on with the files, and fails at the end, as find does.
    std::vector<UnreadableFolder> unreadable;
    // What -r left out of the trees: symbolic links, and FIFOs, devices and sockets.
    std::size_t skippedLinks = 0;
    std::size_t skippedSpecial = 0;
};

// The files that sign and verify work on, in the order given: each operand; under -r each
// operand that is a directory stands for every regular file below it (sorted by path, symbolic
// links not followed, FIFOs and devices left out); --files-from LIST adds the paths LIST holds,
// one per line (CR LF line ends too) or, with -0, each ended by a NUL ("-": standard input).
GatheredFiles GatherFiles(const CommandOptions::Parsed& arguments);

// The options that GatherFiles reads, for a command's option table.
extern const CommandOptions::Option kRecursiveOption;
extern const CommandOptions::Option kFilesFromOption;
extern const CommandOptions::Option kNullOption;

// Standard input copied into an unnamed temporary file, since a signature block sits at a
// file's end: verify reads "-" from there. Each platform implements it in its own directory.
class StandardInputSpool {
  public:
    StandardInputSpool();
    // The same kind of file, holding `contents` instead: text that qlsign signs as a file.
    explicit StandardInputSpool(std::string_view contents);
    ~StandardInputSpool();
    StandardInputSpool(const StandardInputSpool&) = delete;
    StandardInputSpool& operator=(const StandardInputSpool&) = delete;

    // A path that opens the spooled copy while this object lives.
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
    long long handle_ = -1;
};
