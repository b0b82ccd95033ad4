// qlsign: signs files with a QLSign block, verifies them, and shows what a block holds. Each
// platform's entry point (linux/Main.cpp, windows/Main.cpp) hands QlsignMain its words.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Command.h"
#include "KeyFiles.h"
#include "KeyFingerprint.h"
#include "OpenSslStart.h"
#include "OutputFile.h"

namespace {

// The one table behind the lookup, the overview and the names listed in an error; all of them
// follow its order.
constexpr const Command* kCommands[] = {&kSignCommand, &kVerifyCommand, &kManifestCommand,
                                        &kInspectCommand, &kFingerprintCommand};

// Matches the whole name, case and all, with no abbreviations; null means there is no such
// command, and the callers answer that with a usage error.
const Command* FindCommand(std::string_view name) {
    for (const Command* command : kCommands) {
        if (command->name == name) return command;
    }
    return nullptr;
}

std::string Overview() {
    std::ostringstream out;
    out << "usage: qlsign COMMAND [OPTIONS] OPERANDS...\n"
           "       qlsign help [COMMAND]\n"
           "       qlsign --version\n\n"
           "Signs files with a QLSign signature block, which the scanner plug-in checks "
           "before it loads\na library or starts a program, and checks and shows such "
           "blocks.\n\ncommands:\n";
    // The summaries start two columns past the longest name: if that has 11 characters, every name
    // is padded to 13.
    std::size_t width = 0;
    for (const Command* command : kCommands) width = std::max(width, command->name.size());
    for (const Command* command : kCommands) {
        std::string name(command->name);
        name.resize(width + 2, ' ');
        out << "  " << name << command->summary << '\n';
    }
    out << "\nRun \"qlsign help COMMAND\" or \"qlsign COMMAND --help\" for a command's options.\n";
    return out.str();
}

void PrintVersion() {
    std::cout << "qlsign " << QLSIGN_VERSION << '\n';
    for (const QLSign::PublicKey& key : QLSign::BuiltInPublicKeys()) {
        std::cout << "built-in public key: SHA-256 " << KeyFingerprint(key) << '\n';
    }
#if QLSIGN_TRUSTS_DEVELOPMENT_KEY
    std::cout << "The built-in key is the development key, whose private half is public: a "
                 "file that verifies\nagainst it proves nothing.\n";
#endif
}

// With a command the hint points at that command's own --help, with null at qlsign's. The status
// is returned so that a caller can report and leave in one statement.
int UsageError(std::string_view message, const Command* command) {
    std::cerr << "qlsign: " << message << '\n'
              << "Try \"qlsign " << (command ? std::string(command->name) + " " : "")
              << "--help\" for more information.\n";
    return kUsageStatus;
}

// Writes a help text whole: one longer than the standard output's buffer is partly written
// before the command ends, and the system's reason for a failure is taken when it happens.
void PrintHelp(const std::string& text) {
    // Cleared first, so that a value left by an earlier call is not taken for the reason this
    // write failed.
    errno = 0;
    std::cout << text << std::flush;
    if (!std::cout) NoteStandardOutputError(errno);
}

// No topic prints the overview and one known name prints that command's help; an unknown name or a
// second topic is a usage error.
int Help(const std::vector<std::string>& topics) {
    if (topics.empty()) {
        PrintHelp(Overview());
        return 0;
    }
    const Command* command = FindCommand(topics.front());
    if (topics.size() > 1 || command == nullptr) {
        std::string names;
        for (std::size_t i = 0; i < std::size(kCommands); ++i) {
            // The last separator differs: a, b and c are joined as "a, b and c", since i = 1 gives
            // ", " and i = 2, the last, gives " and ".
            names += (i == 0 ? "" : i + 1 == std::size(kCommands) ? " and " : ", ");
            names += kCommands[i]->name;
        }
        return UsageError("no help for \"" + topics.front() + "\"; the commands are " + names,
                          nullptr);
    }
    PrintHelp(HelpText(*command));
    return 0;
}

}  // namespace

// Both "help COMMAND" and "COMMAND --help" print this text, so the two cannot drift apart.
std::string HelpText(const Command& command) {
    std::ostringstream out;
    out << "usage: qlsign " << command.name << ' ' << command.synopsis << "\n\n"
        << CommandOptions::Wrap(command.description) << "\n\noptions:\n"
        << CommandOptions::DescribeOptions(command.options) << '\n'
        << CommandOptions::Wrap("exit status: " + std::string(command.exitStatus)) << '\n';
    return out.str();
}

namespace {

// Turns the words into an exit status: the first picks help, the version or a command, and the
// rest are that command's. Failures of a command are reported here and become a status, so that
// QlsignMain still goes on to finish standard output.
int RunCommandLine(const std::vector<std::string>& words) {
    if (words.empty()) return UsageError("no COMMAND given", nullptr);
    const std::string& first = words.front();
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (first == "--help" || first == "-h") return Help({});
    if (first == "help") return Help(rest);
    if (first == "--version" || first == "-V") {
        PrintVersion();
        return 0;
    }

    const Command* command = FindCommand(first);
    if (command == nullptr) {
        // The dash changes only the wording; either way the hint is the general one, as there is
        // no command to name.
        return UsageError(first.starts_with("-") ? "unknown option " + first
                                                 : "unknown command \"" + first + "\"",
                          nullptr);
    }
    try {
        const CommandOptions::Parsed arguments = CommandOptions::Parse(command->options, rest);
        // Looked at before run, so that asking for help never starts the command's work.
        if (arguments.Has("help")) {
            PrintHelp(HelpText(*command));
            return 0;
        }
        return command->run(arguments);
    } catch (const CommandOptions::UsageError& e) {
        // Handlers are tried in order, so the two particular types stand before std::exception:
        // wrong words or a bad key end with kUsageStatus, any other failure with 1.
        return UsageError(e.what(), command);
    } catch (const QLSign::KeyError& e) {
        std::cerr << "qlsign: " << e.what() << '\n';
        return kUsageStatus;
    } catch (const std::exception& e) {
        std::cerr << "qlsign: " << e.what() << '\n';
        return 1;
    }
}

// The first errno noted for a failed write. It may stay 0 when the reason is unknown, which is why
// the failure itself has its own flag below.
int standardOutputError = 0;
bool standardOutputFailed = false;

// What a command printed must have reached standard output: a full disk or a failed device
// is an error, as for the tools release engineers already trust.
int FinishStandardOutput(int status) {
    // The C++ stream writes through the C library's, which records the first failure's errno.
    errno = 0;
    // The C++ stream goes first: what it still holds passes to the C library's buffer, which
    // fflush then empties.
    std::cout.flush();
    const bool flushFailed = std::fflush(stdout) != 0;
    int error = errno;
    bool failed = standardOutputFailed || flushFailed || !std::cout || std::ferror(stdout) != 0;
    // A reason noted when the write failed outranks the errno of now, which later calls may have
    // changed.
    if (standardOutputError != 0) error = standardOutputError;
    // fclose stands on the left so that it runs in every case; its own errno counts only if
    // nothing had failed before. Nothing can be printed to standard output after this.
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        error = errno;
    }
    // A command's status survives only if its output was written; otherwise even a 0 is replaced
    // by kUsageStatus.
    if (!failed) return status;
    std::cerr << "qlsign: write error: "
              << (error != 0 ? std::strerror(error) : "standard output could not be written")
              << '\n';
    return kUsageStatus;
}

}  // namespace

// Keeps the first reason: 28 and then 5 leaves 28. A 0 sets only the flag, and a later call can
// still supply the reason.
void NoteStandardOutputError(int error) {
    standardOutputFailed = true;
    if (standardOutputError == 0) standardOutputError = error;
}

// Returns the status the process ends with and lets no exception out: whatever escapes the
// command's own handlers is reported below and gives kUsageStatus.
int QlsignMain(const std::vector<std::string>& words) {
    try {
        // Before anything else reaches OpenSSL, so that no configuration of the machine's is read.
        if (!QLSign::StartOpenSsl()) {
            std::cerr << "qlsign: OpenSSL could not be started\n";
            return kUsageStatus;
        }
        // Comes before the command runs: SetInterruptLine saves the handler it finds and hands the
        // signal on to it, so this one has to be in place by then.
        QLSign::RemoveTemporaryOutputOnInterrupt();
        return FinishStandardOutput(RunCommandLine(words));
    } catch (const std::exception& e) {
        std::cerr << "qlsign: unexpected failure: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "qlsign: unexpected failure of an unknown kind\n";
    }
    return kUsageStatus;
}
