// qlsign verify: checks files against the built-in public key or a given one.
#include <algorithm>
#include <iostream>
#include <optional>

#include "CheckFile.h"
#include "Command.h"
#include "FileList.h"
#include "KeyFiles.h"
#include "LoadKeys.h"

namespace {

using CommandOptions::Option;

const Option kOptions[] = {
    {"public-key", 'p', "PUBLIC.pem",
     "check against the RSA public key in PUBLIC.pem (\"BEGIN PUBLIC KEY\") instead of the key "
     "built into the verifier; given more than once, a file verifies when any of the keys opens "
     "its signature"},
    {"quiet", 'q', "", "print nothing on standard output; the exit status tells the result"},
    {"json", 0, "",
     "print one JSON object per file, one per line: {\"path\", \"verified\", \"code\", "
     "\"reason\", \"key\"}, \"key\" the SHA-256 fingerprint of the key that opened the "
     "signature (empty when none did)"},
    kRecursiveOption,
    kFilesFromOption,
    kNullOption,
    {"help", 'h', "", "show this help and exit"},
};

int Run(const CommandOptions::Parsed& arguments) {
    const std::vector<std::string> files = GatherFiles(arguments);
    if (files.empty()) throw CommandOptions::UsageError("verify needs at least one FILE");
    if (std::count(files.begin(), files.end(), "-") > 1) {
        throw CommandOptions::UsageError("standard input (\"-\") can be read only once");
    }
    const std::vector<QLSign::PublicKey> keys = KeysToCheckAgainst(arguments.Values("public-key"));
    const bool quiet = arguments.Has("quiet");
    const bool json = arguments.Has("json") && !quiet;

    bool allVerified = true;
    // "-" is standard input, spooled first: its signature block sits at its end.
    std::optional<StandardInputSpool> input;
    if (std::find(files.begin(), files.end(), "-") != files.end()) input.emplace();
    for (const std::string& file : files) {
        const FileResult result = CheckFile(file == "-" ? input->Path() : file, keys);
        allVerified = allVerified && result.Verified();
        if (result.Unreadable()) ReportError(file, result.reason);
        if (json) {
            std::cout << JsonLine(file, result) << '\n';
        } else if (!quiet && !result.Unreadable()) {
            std::cout << file << ": " << Describe(result) << '\n';
        }
    }
    return allVerified ? 0 : 1;
}

}  // namespace

const Command kVerifyCommand{
    "verify",
    "[-p PUBLIC.pem]... [-q | --json] [-r] [--files-from LIST [-0]] FILE...|-",
    "check the signature of each FILE",
    "Checks that each FILE carries a QLSign signature that vouches for exactly its present "
    "contents, against the public key built into the verifier (the key the plug-in trusts) "
    "or PUBLIC.pem. \"-\" is the file read from standard input; -r takes a directory as every "
    "regular file below it; --files-from LIST adds the paths LIST holds.\n\n"
    "Prints \"FILE: verified\" or \"FILE: not verified: REASON (QLSign error code N)\" per "
    "file. A file that cannot be opened is reported on standard error as \"qlsign: FILE: "
    "REASON\" with the system's reason.",
    kOptions,
    "0 every FILE verified, 1 at least one did not, 2 usage error or unusable key.",
    Run,
};
