#pragma once

#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Command-line options as the command-line tools take them: "--name value", "--name=value",
// "-n value", "-nVALUE", flags without a value, options before, between or after operands, and
// "--" ending the options so that an operand may start with "-". A lone "-" is an operand.
namespace CommandOptions {

struct Option {
    std::string_view name;       // the long name, without "--"
    char letter = 0;             // the short name, or 0 for none
    std::string_view valueName;  // how the help names the value; empty for a flag
    std::string_view help;
};

// A command line that does not fit the options; the message names the word at fault.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class Parsed {
  public:
    bool Has(std::string_view name) const;
    // The value the option was given last, when it was given.
    std::optional<std::string> Value(std::string_view name) const;
    // Every value the option was given, in order.
    std::vector<std::string> Values(std::string_view name) const;
    const std::vector<std::string>& Operands() const { return operands_; }

  private:
    friend Parsed Parse(std::span<const Option> options, std::span<const std::string> arguments);
    std::vector<std::pair<std::string, std::string>> given_;
    std::vector<std::string> operands_;
};

// Throws UsageError for an unknown option, a missing value or a value given to a flag.
Parsed Parse(std::span<const Option> options, std::span<const std::string> arguments);

// The value of --`option` as a whole number from `low` to `high`; anything else throws
// UsageError: "--OPTION takes a number from LOW to HIGH, not "TEXT"".
unsigned NumberValue(std::string_view option, const std::string& text, unsigned low, unsigned high);

// `text` wrapped to lines of at most `width` columns; paragraphs are separated by blank lines.
std::string Wrap(std::string_view text, std::size_t width = 99);

// The options laid out for a help text: one entry each, its help wrapped under 100 columns.
std::string DescribeOptions(std::span<const Option> options);

}  // namespace CommandOptions
