// mbhost: the command-line message-bus host. Loads the scanner plug-in, sends it one request
// and prints the reply.

#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "CommandOptions.h"
#include "DefaultPlugin.h"
#include "Exception.h"
#include "PluginHost.h"
#include "ProductServices.h"
#include "Utf8.h"

namespace {

// The help text under "Exit status" spells these numbers out by hand, so a change here has to be
// made there too.
constexpr int kSuccessReply = 0;
constexpr int kFailureReply = 1;
constexpr int kUsageOrLoadError = 2;
constexpr int kNoReply = 3;

// One table serves both sides: CommandOptions::Parse reads the command line by it and Usage prints
// the option list from it. The long names are also the keys that Parse below hands to Has and
// Value, so a renamed option needs both places changed.
constexpr CommandOptions::Option kOptions[] = {
    {"plugin", 0, "PATH",
     "the plug-in library (default: the plug-in in " MBHOST_PLUGIN_DIR
     " under the folder above the bin/ folder that holds mbhost, as installed, or else in lib/ "
     "there, as built)"},
    {"product-dir", 0, "DIR",
     "the product directory: IProductDirectories answers DIR, and IMasterTextReader answers "
     "texts from DIR/texts.json"},
    {"help", 'h', "", "show this help and exit"},
    {"version", 0, "", "show the version and exit"},
};

std::string Usage() {
    return std::string(
               R"(usage: mbhost [--plugin PATH] --product-dir DIR COMMAND [DOTTED.PATH=VALUE ...]

Loads the scanner plug-in, registers the product services of the product in DIR, sends one
request of COMMAND carrying the given values, and prints the reply. Options may come before
or after COMMAND and the values; "--" ends the options.

  COMMAND             the bus command, e.g. scanner.getprofilelist or scanner.startscan
  DOTTED.PATH=VALUE   a value of the request, e.g. payload.profile=Quick

options:
)") + CommandOptions::DescribeOptions(kOptions) +
           R"(
Output: the reply's payload exactly as the plug-in set it; otherwise a JSON object of the
reply's values nested by their dotted paths ("{}" for a bare reply). Log lines go to stderr
as "log[LEVEL]: TEXT". Text in and out is UTF-8.

Exit status: 0 success reply, 1 failure reply, 2 usage error, plug-in load failure or a
failure nothing else caught, 3 no reply (the handler threw; its message goes to stderr).
)";
}

// `values` keeps the order of the command line and any path given twice; Run sets them on the
// request one after the other.
struct Options {
    std::string plugin;
    std::string productDirectory;
    std::string command;
    std::vector<std::pair<std::string, std::string>> values;
};

// Declared ahead of its definition because Parse already needs it to look up the product
// directory.
std::wstring Wide(const std::string& text, const char* what);

// Leaves through std::exit, so destructors of the callers' local objects do not run. That is why
// it is called only while the command line is being turned into a request, before Run has loaded a
// plug-in.
[[noreturn]] void UsageError(const std::string& what) {
    std::cerr << "mbhost: " << what << "\nTry \"mbhost --help\" for more information.\n";
    std::exit(kUsageOrLoadError);
}

Options Parse(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    CommandOptions::Parsed parsed;
    try {
        parsed = CommandOptions::Parse(kOptions, words);
    } catch (const CommandOptions::UsageError& error) {
        UsageError(error.what());
    }
    // Help and version are answered before the checks for required arguments, so "mbhost --help"
    // works with nothing else on the line and exits with 0.
    if (parsed.Has("help")) {
        std::cout << Usage();
        std::exit(0);
    }
    if (parsed.Has("version")) {
        std::cout << "mbhost " << MBHOST_VERSION << '\n';
        std::exit(0);
    }
    Options options;
    // An option left out and one with an empty value look the same from here on: an empty plug-in
    // path gets the default, an empty product directory is refused.
    options.plugin = parsed.Value("plugin").value_or("");
    options.productDirectory = parsed.Value("product-dir").value_or("");
    const std::vector<std::string>& positional = parsed.Operands();
    if (options.productDirectory.empty()) UsageError("--product-dir is required");
    if (positional.empty()) UsageError("no COMMAND given");
    options.command = positional.front();
    for (std::size_t i = 1; i < positional.size(); ++i) {
        // Only the first '=' separates, so "payload.name=a=b" sets payload.name to "a=b" and
        // "payload.name=" sets it to empty text, while "=x" has no path and is refused.
        const auto equals = positional[i].find('=');
        if (equals == std::string::npos || equals == 0) {
            UsageError("request value \"" + positional[i] + "\" is not DOTTED.PATH=VALUE");
        }
        options.values.emplace_back(positional[i].substr(0, equals),
                                    positional[i].substr(equals + 1));
    }
    if (options.plugin.empty()) options.plugin = DefaultPluginPath();
    // A product that is not there would only look like one without profiles.
    std::error_code error;
    const auto status = std::filesystem::status(
        std::filesystem::path(Wide(options.productDirectory, "--product-dir")), error);
    // Tested before `error`, which may be set as well for a missing path, so that this common
    // mistake gets its own wording. The check below then covers a failed lookup, with the system's
    // message, and a path that names something other than a directory.
    if (status.type() == std::filesystem::file_type::not_found) {
        UsageError("--product-dir " + options.productDirectory + ": no such directory");
    }
    if (error || status.type() != std::filesystem::file_type::directory) {
        UsageError("--product-dir " + options.productDirectory + ": " +
                   (error ? error.message() : std::string("not a directory")));
    }
    return options;
}

// `what` names the part of the command line for the message. Text that does not convert ends the
// process here, so callers need no error path of their own.
std::wstring Wide(const std::string& text, const char* what) {
    try {
        return Quellon::Text::Utf8ToWide(text);
    } catch (const std::invalid_argument& error) {
        UsageError(std::string(what) + " is not valid UTF-8: " + error.what());
    }
}

std::string Narrow(const std::wstring& text) {
    return Quellon::Text::WideToUtf8Lenient(text);
}

// Rethrows to choose the wording by type, which lets a caught exception and the one stored in an
// Outcome share one path. `failure` must not be null: callers pass the exception being handled or
// test the pointer first. The Quellon handler stands first so that its full message and source
// location are printed even where a std::exception handler would match too.
void ReportException(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Quellon::Utilities::Exception& error) {
        std::cerr << "mbhost: " << Narrow(error.GetFullMessage()) << " ["
                  << Narrow(error.GetSourceLocation()) << "]\n";
    } catch (const std::exception& error) {
        std::cerr << "mbhost: " << error.what() << "\n";
    } catch (...) {
        std::cerr << "mbhost: unknown exception\n";
    }
}

int Run(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    const std::wstring productDirectory = Wide(options.productDirectory, "--product-dir");
    auto request = Host::HostMessage::Request(Wide(options.command, "COMMAND"));
    for (const auto& [path, value] : options.values) {
        // Wide exits by itself on bad UTF-8, so what this handler sees is SetValue refusing a path
        // or value, which counts as a usage error.
        try {
            request->SetValue(Wide(path, "a request path").c_str(),
                              Wide(value, "a request value").c_str());
        } catch (const std::invalid_argument& error) {
            UsageError(error.what());
        }
    }

    // The library is declared before the host so that, on an early return or an exception, the
    // host is destroyed first, while the code behind its entry point is still loaded.
    std::unique_ptr<Host::PluginLibrary> library;
    std::unique_ptr<Host::PluginHost> host;
    try {
        // Registered before the library is loaded and its entry point used, so that the services
        // are in place by the time plug-in code runs.
        Host::RegisterProductServices(productDirectory);
        library = std::make_unique<Host::PluginLibrary>(options.plugin);
        host = std::make_unique<Host::PluginHost>(
            library->EntryPoint(), [](int level, const std::wstring& text) {
                // Log lines go to standard error, which leaves standard output to the replies
                // alone.
                std::cerr << "log[" << level << "]: " << Narrow(text) << "\n";
            });
    } catch (...) {
        ReportException(std::current_exception());
        return kUsageOrLoadError;
    }

    Host::Outcome outcome = host->Deliver(request);
    // A handler may reply and then fail: the failure is printed, but the replies still decide the
    // exit status. Only a delivery without any reply gives kNoReply.
    if (outcome.failure) ReportException(outcome.failure);
    if (outcome.replies.empty()) return kNoReply;

    bool success = true;
    for (const auto& reply : outcome.replies) {
        // A payload is written byte for byte, with no newline added; the JSON made from the values
        // gets one.
        if (auto payload = reply->PayloadUtf8()) {
            std::cout << *payload;
        } else {
            std::cout << reply->ValuesJson() << "\n";
        }
        // One failed reply is enough for kFailureReply, even when others succeeded; the loop still
        // prints them all.
        success = success && reply->Success();
    }
    // The output is pushed out before the plug-in is released, so a failure during the release
    // cannot hold the reply back.
    std::cout.flush();
    host.reset();
    library.reset();
    return success ? kSuccessReply : kFailureReply;
}

}  // namespace

// What nothing else caught (a failure while the reply is written or the plug-in is released)
// is reported like a load error, never left to std::terminate.
int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (...) {
        ReportException(std::current_exception());
    }
    return kUsageOrLoadError;
}
