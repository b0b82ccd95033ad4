// qlsign's entry on Windows: the command line as UTF-16 (wmain, linked with -municode), each
// word kept as UTF-8, so that a name outside the ANSI code page can be given; the paths made
// from them are opened through the wide API.
#include <iostream>
#include <stdexcept>

#include "Command.h"
#include "Utf8.h"

// A function-try-block: what the conversion may throw besides a bad argument (no memory) ends
// the program as every other unexpected failure does, never in std::terminate.
int wmain(int argc, wchar_t** argv) try {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        try {
            words.push_back(Quellon::Text::WideToUtf8(argv[i]));
        } catch (const std::invalid_argument&) {
            std::cerr << "qlsign: argument " << i << " ("
                      << Quellon::Text::WideToUtf8Lenient(argv[i])
                      << ") is not valid UTF-16: it holds a surrogate that is not half of a pair\n";
            return kUsageStatus;
        }
    }
    return QlsignMain(words);
} catch (const std::exception& e) {
    std::cerr << "qlsign: unexpected failure: " << e.what() << '\n';
    return kUsageStatus;
}
