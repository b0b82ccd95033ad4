/*
 * Splits a command line into arguments in one left-to-right scan, and strips the quotes around a
 * program path. The scan carries two flags between characters: whether an argument has begun, and
 * whether it is inside quotes.
 */
#include "CommandLine.h"

namespace Quellon::Utilities::CommandLine {

std::vector<std::wstring> Split(const std::wstring& text) {
    std::vector<std::wstring> arguments;
    std::wstring current;
    bool inArgument = false;
    bool quoted = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const wchar_t c = text[i];
        if (!quoted && (c == L' ' || c == L'\t')) {
            if (inArgument) arguments.push_back(std::move(current)), current.clear();
            inArgument = false;
            ++i;
            continue;
        }
        // Set before the character is examined, so that "" on its own yields an empty argument
        // instead of none.
        inArgument = true;
        if (c == L'\\') {
            std::size_t backslashes = 0;
            while (i < text.size() && text[i] == L'\\') ++backslashes, ++i;
            // Three backslashes and a quote give one backslash and a literal quote. After two, the
            // quote is left in place for the next turn, which handles it like any other quote.
            if (i < text.size() && text[i] == L'"') {
                current.append(backslashes / 2, L'\\');
                if (backslashes % 2 == 1) {
                    current.push_back(L'"');
                    ++i;
                }
            } else {
                current.append(backslashes, L'\\');
            }
            continue;
        }
        if (c == L'"') {
            if (quoted && i + 1 < text.size() && text[i + 1] == L'"') {
                current.push_back(L'"');
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current.push_back(c);
        ++i;
    }
    // A quoted part still open at the end of the text ends there, and its argument is kept.
    if (inArgument) arguments.push_back(std::move(current));
    return arguments;
}

std::wstring Unquote(const std::wstring& program) {
    if (program.size() >= 2 && program.front() == L'"' && program.back() == L'"') {
        return program.substr(1, program.size() - 2);
    }
    return program;
}

}  // namespace Quellon::Utilities::CommandLine
