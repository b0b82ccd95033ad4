// qlsign verify: checks files against the built-in public keys or given ones.
#include <algorithm>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

#include "CheckFile.h"
#include "Command.h"
#include "FileList.h"
#include "KeyFiles.h"
#include "LoadKeys.h"
#include "Manifest.h"
#include "ManyFileDigests.h"
#include "MultiBufferMd5.h"
#include "OrderedWork.h"
#include "TwoThreadDigests.h"

namespace {

using CommandOptions::Option;

const Option kOptions[] = {
    {"public-key", 'p', "PUBLIC.pem",
     "check against the RSA public key in PUBLIC.pem (\"BEGIN PUBLIC KEY\") instead of the keys "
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
    {"manifest", 0, "MANIFEST",
     "check the tree of -r DIR against MANIFEST (made by qlsign manifest, its own signature "
     "checked first): each file missing from the tree, added to it or changed is reported, "
     "besides each file's own signature"},
    {"jobs", 'j', "N",
     "check up to N files at a time (default: as many as the CPUs this process may run on); "
     "the results are printed in the order of the files all the same"},
    {"help", 'h', "", "show this help and exit"},
};

// --jobs, or as many jobs as the process has CPUs.
std::size_t Jobs(const CommandOptions::Parsed& arguments, std::size_t cpus) {
    const auto text = arguments.Value("jobs");
    return text ? CommandOptions::NumberValue("jobs", *text, 1, 1024) : cpus;
}

// One engine per worker, kept from file to file. A file's SHA-256 gets a thread of its own
// only where there are CPUs to spare for it; otherwise the workers already use them all.
std::vector<std::unique_ptr<QLSign::DigestEngine>> Engines(std::size_t workers, std::size_t cpus) {
    std::vector<std::unique_ptr<QLSign::DigestEngine>> engines;
    const bool twoThreads = 2 * workers <= cpus;
    for (std::size_t i = 0; i < workers; ++i) {
        if (twoThreads) {
            engines.push_back(std::make_unique<QLSign::TwoThreadDigests>());
        } else {
            engines.push_back(std::make_unique<QLSign::InterleavedDigests>());
        }
    }
    return engines;
}

// How many files one worker checks together, their contents in the lanes of the multi-buffer
// MD5: 16 or more keep the lanes full, and groups small enough for every worker to get several
// keep the workers busy to the end. With few files a worker each gets one group.
std::size_t GroupSize(std::size_t files, std::size_t workers) {
    const std::size_t perWorker = (files + workers - 1) / workers;
    if (perWorker <= 16) return perWorker;
    return std::clamp<std::size_t>((files + 4 * workers - 1) / (4 * workers), 16, 64);
}

// The multi-buffer workers: each checks groups of files, results reported in the files' order.
void CheckInGroups(const std::vector<std::string>& paths, const KeyRing& keys, std::size_t workers,
                   QLSign::Md5Path path,
                   const std::function<void(std::size_t, const FileResult&)>& report) {
    const std::size_t group = GroupSize(paths.size(), workers);
    const std::size_t groups = (paths.size() + group - 1) / group;
    std::vector<std::unique_ptr<QLSign::ManyFileDigests>> lanes;
    for (std::size_t i = 0; i < std::min(workers, groups); ++i) {
        lanes.push_back(std::make_unique<QLSign::ManyFileDigests>(path));
    }
    std::vector<std::vector<FileResult>> results(groups);
    RunInOrder(
        groups, workers,
        [&](std::size_t g, std::size_t worker) {
            const std::size_t first = g * group;
            const std::size_t count = std::min(group, paths.size() - first);
            results[g] = CheckFiles(std::span(paths).subspan(first, count), keys, *lanes[worker]);
        },
        [&](std::size_t g) {
            const std::vector<FileResult> done = std::move(results[g]);
            for (std::size_t i = 0; i < done.size(); ++i) report(g * group + i, done[i]);
        });
}

int Run(const CommandOptions::Parsed& arguments) {
    if (const auto manifest = arguments.Value("manifest")) {
        return VerifyAgainstManifest(arguments, *manifest);
    }
    const GatheredFiles gathered = GatherFiles(arguments);
    const std::vector<std::string>& files = gathered.files;
    if (files.empty() && gathered.unreadable.empty()) {
        throw CommandOptions::UsageError("verify needs at least one FILE");
    }
    if (std::count(files.begin(), files.end(), "-") > 1) {
        throw CommandOptions::UsageError("standard input (\"-\") can be read only once");
    }
    const KeyRing keys = KeysToCheckAgainst(arguments.Values("public-key"));
    const bool quiet = arguments.Has("quiet");
    const bool json = arguments.Has("json") && !quiet;
    const std::size_t cpus = UsableCpuCount();
    const std::size_t workers = std::min(Jobs(arguments, cpus), files.size());

    // "-" is standard input, spooled first: its signature block sits at its end.
    std::optional<StandardInputSpool> input;
    if (std::find(files.begin(), files.end(), "-") != files.end()) input.emplace();
    bool allVerified = gathered.unreadable.empty();
    for (const UnreadableFolder& folder : gathered.unreadable) {
        ReportError(folder.path, folder.reason);
        if (json) {
            std::cout << JsonLine(folder.path, FileResult{QLSign::kCannotOpen, folder.reason, {}})
                      << '\n';
        }
    }
    if (files.empty()) return 1;  // only folders that could not be read
    const auto report = [&](std::size_t i, const FileResult& result) {
        const std::string& file = files[i];
        allVerified = allVerified && result.Verified();
        if (result.Unreadable()) ReportError(file, result.reason);
        if (json) {
            std::cout << JsonLine(file, result) << '\n';
        } else if (!quiet && !result.Unreadable()) {
            std::cout << file << ": " << Describe(result) << '\n';
        }
    };
    std::vector<std::string> paths = files;
    for (std::string& path : paths) {
        if (path == "-") path = input->Path();
    }

    // Many files: their MD5s side by side in the vectors' lanes, where the CPU has them. One
    // file, or a CPU without them: file by file, each file's two digests on two threads where
    // there are CPUs to spare.
    const QLSign::Md5Path path = QLSign::BestMd5Path();
    if (path != QLSign::Md5Path::kScalar && GroupSize(files.size(), workers) >= 2) {
        CheckInGroups(paths, keys, workers, path, report);
        return allVerified ? 0 : 1;
    }
    const auto engines = Engines(workers, cpus);
    std::vector<FileResult> results(files.size());
    RunInOrder(
        files.size(), workers,
        [&](std::size_t i, std::size_t worker) {
            results[i] = CheckFile(paths[i], keys, *engines[worker]);
        },
        [&](std::size_t i) { report(i, std::move(results[i])); });
    return allVerified ? 0 : 1;
}

}  // namespace

const Command kVerifyCommand{
    "verify",
    "[-p PUBLIC.pem]... [-q | --json] [-j N] [-r] [--files-from LIST [-0]] FILE...|-\n"
    "       qlsign verify --manifest MANIFEST [-p PUBLIC.pem]... [-q | --json] -r DIR",
    "check the signature of each FILE",
    "Checks that each FILE carries a QLSign signature that vouches for exactly its present "
    "contents, against the public keys built into the verifier (the keys the plug-in trusts) "
    "or PUBLIC.pem. \"-\" is the file read from standard input; -r takes a directory as every "
    "regular file below it; --files-from LIST adds the paths LIST holds. Files are checked "
    "several at a time (-j), and reported in the order given.\n\n"
    "Prints \"FILE: verified\" or \"FILE: not verified: REASON (QLSign error code N)\" per "
    "file. A file that cannot be opened is reported on standard error as \"qlsign: FILE: "
    "REASON\" with the system's reason.",
    kOptions,
    "0 every FILE verified (with --manifest: every file matches the manifest and the manifest "
    "verifies), 1 at least one did not, 2 usage error or unusable key.",
    Run,
};
