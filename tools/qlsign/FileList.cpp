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
    "symbolic links are not followed"};
const CommandOptions::Option kFilesFromOption{
    "files-from", 0, "LIST",
    "also take the paths that LIST holds, one per line, a CR before the newline dropped (\"-\": "
    "read them from standard input)"};
const CommandOptions::Option kNullOption{
    "null", '0', "", "the paths in the --files-from LIST are each ended by a NUL, not a newline"};

namespace {

namespace fs = std::filesystem;

void AddTree(const std::string& directory, std::vector<std::string>& files) {
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator entry(PathFromText(directory), error), end;
         !error && entry != end; entry.increment(error)) {
        if (entry->is_regular_file(error) && !entry->is_symlink(error)) {
            try {
                found.push_back(PathText(entry->path()));
            } catch (const std::runtime_error& unnamed) {
                throw CommandOptions::UsageError(unnamed.what());
            }
        }
    }
    if (error) {
        throw CommandOptions::UsageError(directory + ": cannot be read: " + error.message());
    }
    std::sort(found.begin(), found.end());
    files.insert(files.end(), found.begin(), found.end());
}

void AddListed(std::istream& list, char end, std::vector<std::string>& files) {
    for (std::string path; std::getline(list, path, end);) {
        // Lists written on Windows end their lines with CR LF.
        if (end == '\n' && !path.empty() && path.back() == '\r') path.pop_back();
        if (!path.empty()) files.push_back(path);
    }
}

}  // namespace

std::vector<std::string> GatherFiles(const CommandOptions::Parsed& arguments) {
    std::vector<std::string> files;
    const bool recursive = arguments.Has("recursive");
    for (const std::string& operand : arguments.Operands()) {
        std::error_code error;
        if (recursive && operand != "-" &&
            fs::is_directory(fs::symlink_status(PathFromText(operand), error))) {
            AddTree(operand, files);
        } else {
            files.push_back(operand);
        }
    }
    if (const auto list = arguments.Value("files-from")) {
        const char end = arguments.Has("null") ? '\0' : '\n';
        if (*list == "-") {
            AddListed(std::cin, end, files);
        } else {
            std::ifstream in(PathFromText(*list), std::ios::binary);
            if (!in) throw CommandOptions::UsageError("--files-from " + *list + ": cannot be read");
            AddListed(in, end, files);
        }
    } else if (arguments.Has("null")) {
        throw CommandOptions::UsageError("--null goes with --files-from");
    }
    return files;
}
