/*
 * Matches command-line words against a table of options that the caller supplies, and lays out
 * help text from the same table. Parse files each option under its long name, whichever spelling
 * was typed, so the lookups in Parsed take long names only. Values stay text until a caller hands
 * one to NumberValue. Words that do not fit the table, and numbers out of range, end in
 * UsageError, whose message is meant for the user.
 */
#include "CommandOptions.h"

#include <algorithm>
#include <charconv>
#include <sstream>

namespace CommandOptions {
namespace {

// The result points into the caller's table, so it is valid only as long as that table is; null
// means no match.
const Option* FindByName(std::span<const Option> options, std::string_view name) {
    const auto found = std::find_if(options.begin(), options.end(),
                                    [&](const Option& o) { return o.name == name; });
    return found == options.end() ? nullptr : &*found;
}

const Option* FindByLetter(std::span<const Option> options, char letter) {
    const auto found = std::find_if(options.begin(), options.end(),
                                    [&](const Option& o) { return o.letter == letter; });
    return found == options.end() ? nullptr : &*found;
}

std::string Shown(const Option& option) {
    return "--" + std::string(option.name);
}

}  // namespace

bool Parsed::Has(std::string_view name) const {
    return std::any_of(given_.begin(), given_.end(),
                       [&](const auto& entry) { return entry.first == name; });
}

// Searches from the back so that the last value wins: after "--level 1 --level 2" this gives "2",
// while Values gives both. A flag that was given yields an empty string, not nullopt.
std::optional<std::string> Parsed::Value(std::string_view name) const {
    for (auto entry = given_.rbegin(); entry != given_.rend(); ++entry) {
        if (entry->first == name) return entry->second;
    }
    return std::nullopt;
}

std::vector<std::string> Parsed::Values(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [option, value] : given_) {
        if (option == name) values.push_back(value);
    }
    return values;
}

Parsed Parse(std::span<const Option> options, std::span<const std::string> arguments) {
    Parsed parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word == "--") {
            // Starting at i + 1 drops the "--" itself; when it is the last word, the range is
            // empty.
            parsed.operands_.insert(parsed.operands_.end(), arguments.begin() + i + 1,
                                    arguments.end());
            break;
        }
        // The size test also guarantees that word[1] exists below. An empty word becomes an
        // operand.
        if (word.size() < 2 || word[0] != '-') {
            parsed.operands_.push_back(word);
            continue;
        }

        const Option* option = nullptr;
        std::optional<std::string> attached;
        if (word[1] == '-') {
            // The first '=' splits the word, so "--define=a=b" has the value "a=b". "--define="
            // attaches an empty value, which counts as given.
            const std::size_t equals = word.find('=');
            // In "--width=80" the '=' is at 7, so 5 characters from index 2 give "width"; without
            // '=', npos takes the rest of the word.
            const std::string name =
                word.substr(2, equals == std::string::npos ? equals : equals - 2);
            option = FindByName(options, name);
            if (option == nullptr) throw UsageError("unknown option --" + name);
            if (equals != std::string::npos) attached = word.substr(equals + 1);
        } else {
            option = FindByLetter(options, word[1]);
            if (option == nullptr) throw UsageError("unknown option " + word.substr(0, 2));
            if (word.size() > 2) {
                // Short flags cannot be bundled: "-ab" is an error when -a is a flag, not -a
                // followed by -b.
                if (option->valueName.empty()) {
                    throw UsageError("-" + std::string(1, word[1]) + " takes no value (in \"" +
                                     word + "\")");
                }
                // Everything after the letter is the value, so "-n=5" gives "=5".
                attached = word.substr(2);
            }
        }

        std::string value;
        if (option->valueName.empty()) {
            if (attached) throw UsageError(Shown(*option) + " takes no value");
        } else if (attached) {
            value = *attached;
        } else if (i + 1 < arguments.size()) {
            // Takes the next word as it stands, even "--" or one starting with '-', and moves i
            // past it so that the loop does not read it again.
            value = arguments[++i];
        } else {
            throw UsageError(Shown(*option) + " needs a value " + std::string(option->valueName));
        }
        parsed.given_.emplace_back(std::string(option->name), std::move(value));
    }
    return parsed;
}

// Fills lines greedily; columns count bytes, not characters. Single newlines and runs of spaces in
// the text become one separator.
std::string Wrap(std::string_view text, std::size_t width) {
    std::string wrapped;
    std::size_t column = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        // Must come before the whitespace test below, which would otherwise swallow the paragraph
        // break.
        if (text.substr(start, 2) == "\n\n") {
            wrapped += "\n\n";
            column = 0;
            start += 2;
            continue;
        }
        if (text[start] == ' ' || text[start] == '\n') {
            ++start;
            continue;
        }
        std::size_t end = start;
        while (end < text.size() && text[end] != ' ' && text[end] != '\n') ++end;
        const std::string_view word = text.substr(start, end - start);
        // The 1 is the space before the word: at width 10, "hello world" needs 5 + 1 + 5 = 11
        // columns and breaks. A word longer than the width is not split; it gets a line to itself,
        // and testing column > 0 avoids an empty line before it.
        if (column > 0 && column + 1 + word.size() > width) {
            wrapped += '\n';
            column = 0;
        } else if (column > 0) {
            wrapped += ' ';
            ++column;
        }
        wrapped += word;
        column += word.size();
        start = end;
    }
    return wrapped;
}

std::string DescribeOptions(std::span<const Option> options) {
    constexpr std::size_t kHelpColumn = 28;
    constexpr std::size_t kWidth = 99;
    std::ostringstream out;
    for (const Option& option : options) {
        std::string head = "  ";
        // Four spaces take the place of "-x, " so that the long names line up.
        head += option.letter != 0 ? std::string("-") + option.letter + ", " : "    ";
        head += "--" + std::string(option.name);
        if (!option.valueName.empty()) head += " " + std::string(option.valueName);
        out << head;
        std::size_t column = head.size();
        // At least two spaces must separate the head from the help: a head of 26 columns still
        // shares its line, one of 27 stands alone.
        if (column + 2 > kHelpColumn) {
            out << '\n';
            column = 0;
        }
        // Words of the help text, wrapped at the right margin and aligned under each other.
        std::istringstream words{std::string(option.help)};
        std::string word;
        bool lineStart = true;
        while (words >> word) {
            // Without the lineStart test, the first word could be preceded by a needless line
            // break.
            if (!lineStart && column + 1 + word.size() > kWidth) {
                out << '\n';
                column = 0;
                lineStart = true;
            }
            if (lineStart) {
                // Here column is either the head's length, at most 26 after the test above, or 0,
                // so the unsigned subtraction cannot wrap.
                out << std::string(kHelpColumn - column, ' ');
                column = kHelpColumn;
            } else {
                out << ' ';
                ++column;
            }
            out << word;
            column += word.size();
            lineStart = false;
        }
        out << '\n';
    }
    return out.str();
}

unsigned NumberValue(std::string_view option, const std::string& text, unsigned low,
                     unsigned high) {
    unsigned value = 0;
    // For an unsigned value from_chars accepts no sign and no leading space, and it reports
    // overflow as an error. It stops quietly at the first other character, so comparing end is
    // what rejects "12x".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        throw UsageError("--" + std::string(option) + " takes a number from " +
                         std::to_string(low) + " to " + std::to_string(high) + ", not \"" + text +
                         "\"");
    }
    return value;
}

}  // namespace CommandOptions
