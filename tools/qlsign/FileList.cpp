/*
 * Turns a command's operands and options into one list of paths, held in a single GatheredFiles.
 * GatherFiles takes the operands first, handing real directories to AddTree under -r, and then the
 * --files-from list through AddListed. Both helpers append to the same vector, so the order given
 * survives and duplicates stay. Folders that fail are recorded beside the files, while a path that
 * cannot be turned into text, or a bad list option, ends the whole run with a UsageError.
 */
#include "FileList.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "PathText.h"

const CommandOptions::Option kRecursiveOption{
    "recursive", 'r', "",
    "take each FILE that is a directory as every regular file below it, sorted by path; "
    "symbolic links are not followed; a folder that cannot be read is reported (\"DIR: "
    "REASON\", or a JSON entry), the rest done, and the exit status is 1"};
const CommandOptions::Option kFilesFromOption{
    "files-from", 0, "LIST",
    "also take the paths that LIST holds, one per line, a CR before the newline dropped (\"-\": "
    "read them from standard input)"};
const CommandOptions::Option kNullOption{
    "null", '0', "", "the paths in the --files-from LIST are each ended by a NUL, not a newline"};

namespace {

namespace fs = std::filesystem;

// Every regular file below `directory`, sorted by path. A folder that cannot be listed is
// recorded with the reason and the walk goes on with the rest; an explicit stack keeps a deep
// tree off the call stack.
void AddTree(const std::string& directory, GatheredFiles& gathered) {
    std::vector<std::string> found;
    std::vector<fs::path> folders{PathFromText(directory)};
    const auto unreadable = [&](const fs::path& folder, const std::error_code& error) {
        // PathText throws for a name it cannot express as text. Such a folder could not even be
        // reported, so this ends the walk instead of being recorded.
        try {
            gathered.unreadable.push_back({PathText(folder), error.message()});
        } catch (const std::runtime_error& unnamed) {
            throw CommandOptions::UsageError(unnamed.what());
        }
    };
    while (!folders.empty()) {
        const fs::path folder = std::move(folders.back());
        folders.pop_back();
        std::error_code error;
        fs::directory_iterator entry(folder, error);
        std::vector<fs::path> below;
        // The constructor and increment share `error`. A failed increment also ends the loop, and
        // the files and subfolders met before it are kept.
        for (const fs::directory_iterator end; !error && entry != end; entry.increment(error)) {
            std::error_code statusError;
            const fs::file_status status = entry->symlink_status(statusError);
            if (statusError) {
                // Only this entry is recorded as unreadable; the loop goes on with its siblings.
                unreadable(entry->path(), statusError);
            } else if (fs::is_directory(status)) {
                below.push_back(entry->path());
            } else if (fs::is_regular_file(status)) {
                try {
                    found.push_back(PathText(entry->path()));
                } catch (const std::runtime_error& unnamed) {
                    throw CommandOptions::UsageError(unnamed.what());
                }
            } else if (fs::is_symlink(status)) {
                ++gathered.skippedLinks;
            } else {
                ++gathered.skippedSpecial;
            }
        }
        if (error) unreadable(folder, error);
        // Popped in name order, so that the folders' failures are told in the order of a walk.
        std::sort(below.rbegin(), below.rend());
        folders.insert(folders.end(), below.begin(), below.end());
    }
    // Sorts this tree's files alone, so operands keep their order. Whole strings are compared:
    // with "/" as separator, "d/a.txt" comes before "d/a/b", as "." sorts below "/".
    std::sort(found.begin(), found.end());
    gathered.files.insert(gathered.files.end(), found.begin(), found.end());
}

void AddListed(std::istream& list, char end, std::vector<std::string>& files) {
    for (std::string path; std::getline(list, path, end);) {
        // Lists written on Windows end their lines with CR LF.
        if (end == '\n' && !path.empty() && path.back() == '\r') path.pop_back();
        // Tested after the CR is dropped, so the text "a", CR LF, CR LF, "b" gives just "a" and
        // "b". The last path needs no terminator.
        if (!path.empty()) files.push_back(path);
    }
}

}  // namespace

GatheredFiles GatherFiles(const CommandOptions::Parsed& arguments) {
    GatheredFiles gathered;
    std::vector<std::string>& files = gathered.files;
    const bool recursive = arguments.Has("recursive");
    for (const std::string& operand : arguments.Operands()) {
        std::error_code error;
        // symlink_status does not follow links, so an operand that links to a directory is kept as
        // a plain path. So is one whose status cannot be read; the error is left for whoever opens
        // it.
        if (recursive && operand != "-" &&
            fs::is_directory(fs::symlink_status(PathFromText(operand), error))) {
            AddTree(operand, gathered);
        } else {
            files.push_back(operand);
        }
    }
    if (const auto list = arguments.Value("files-from")) {
        const char end = arguments.Has("null") ? '\0' : '\n';
        if (*list == "-") {
            AddListed(std::cin, end, files);
        } else {
            // Binary mode keeps the bytes as they are, which NUL-ended names need.
            std::ifstream in(PathFromText(*list), std::ios::binary);
            if (!in) throw CommandOptions::UsageError("--files-from " + *list + ": cannot be read");
            AddListed(in, end, files);
        }
    } else if (arguments.Has("null")) {
        throw CommandOptions::UsageError("--null goes with --files-from");
    }
    return gathered;
}
