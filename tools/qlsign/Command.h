#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "CommandOptions.h"

// One qlsign command: what its help shows and what runs it.
struct Command {
    std::string_view name;
    std::string_view synopsis;     // the operands and options after "qlsign NAME"
    std::string_view summary;      // one line for the list of commands
    std::string_view description;  // paragraphs before the options
    std::span<const CommandOptions::Option> options;
    std::string_view exitStatus;
    int (*run)(const CommandOptions::Parsed& arguments);
};

extern const Command kSignCommand;
extern const Command kVerifyCommand;
extern const Command kInspectCommand;
extern const Command kFingerprintCommand;
extern const Command kManifestCommand;

// Exit status of a command line the tool cannot act on, a key it cannot use included.
inline constexpr int kUsageStatus = 2;

// A write to standard output failed with the system's error `error` (0: not known): reported
// once, as "qlsign: write error: REASON", when the command ends, which then exits with
// kUsageStatus.
void NoteStandardOutputError(int error);

// Runs the qlsign command line whose words (after the program's name) are `words`, as UTF-8 on
// Windows, and returns the exit status. What nothing else caught ends here: it is reported as
// "qlsign: unexpected failure: ..." with kUsageStatus.
int QlsignMain(const std::vector<std::string>& words);

// The command's whole help text.
std::string HelpText(const Command& command);
