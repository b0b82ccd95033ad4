// qlsign: signs files with a QLSign block, verifies them, and shows what a block holds.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Inspect.h"
#include "KeyFiles.h"
#include "PublicKey.h"
#include "QLSignVerify.h"
#include "Signer.h"
#include "Utf8.h"
#include "Verifier.h"

namespace {

constexpr int kUsageError = 2;

constexpr const char* kUsage =
    "usage: qlsign sign --key PRIVATE.pem [--form binary|text] [--pre-gap N] [--post-gap N] "
    "[--output OUT] FILE\n"
    "       qlsign verify [--public-key PUBLIC.pem] FILE...\n"
    "       qlsign inspect FILE\n";

struct UsageError {
    std::string message;
};

// Walks the arguments after the command: options with a value, then operands.
class Arguments {
  public:
    Arguments(int argc, char** argv) : args_(argv + 2, argv + argc) {}

    bool Done() const { return next_ >= args_.size(); }
    std::string Take() { return args_[next_++]; }
    std::string Value(std::string_view option) {
        if (Done()) throw UsageError{std::string(option) + " needs a value"};
        return Take();
    }

  private:
    std::vector<std::string> args_;
    std::size_t next_ = 0;
};

std::uint32_t Gap(std::string_view option, const std::string& text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value > 32) {
        throw UsageError{std::string(option) + " takes a number from 0 to 32, not \"" + text +
                         "\""};
    }
    return value;
}

int Sign(Arguments args) {
    std::optional<std::string> key;
    std::optional<std::string> output;
    QLSign::SignOptions options;
    std::vector<std::string> files;
    while (!args.Done()) {
        const std::string arg = args.Take();
        if (arg == "--key") {
            key = args.Value(arg);
        } else if (arg == "--output") {
            output = args.Value(arg);
        } else if (arg == "--form") {
            const std::string form = args.Value(arg);
            if (form == "binary") {
                options.form = QLSign::BlockForm::Binary;
            } else if (form == "text") {
                options.form = QLSign::BlockForm::Text;
            } else {
                throw UsageError{"--form is binary or text, not \"" + form + "\""};
            }
        } else if (arg == "--pre-gap") {
            options.preGap = Gap(arg, args.Value(arg));
        } else if (arg == "--post-gap") {
            options.postGap = Gap(arg, args.Value(arg));
        } else if (arg.starts_with("--")) {
            throw UsageError{"unknown option " + arg};
        } else {
            files.push_back(arg);
        }
    }
    if (!key) throw UsageError{"sign needs --key PRIVATE.pem"};
    if (files.size() != 1) throw UsageError{"sign takes exactly one FILE"};

    QLSign::PrivateKey privateKey = [&] {
        try {
            return QLSign::PrivateKey::LoadPem(*key);
        } catch (const QLSign::KeyError& e) {
            throw UsageError{e.what()};
        }
    }();
    try {
        QLSign::SignFile(files[0], output.value_or(files[0]), privateKey, options);
    } catch (const std::exception& e) {
        std::cerr << "qlsign: " << files[0] << ": " << e.what() << '\n';
        return 1;
    }
    return 0;
}

// With the built-in key the file goes through the same entry point the product uses.
QLSign::ErrorCode VerifyWithBuiltInKey(const std::string& file) {
    try {
        const std::wstring wide = Quellon::Text::Utf8ToWide(file);
        std::int32_t code = 0;
        return QLSignVerifyFile(wide.c_str(), &code) == 1 ? QLSign::kNoError
                                                          : static_cast<QLSign::ErrorCode>(code);
    } catch (const std::invalid_argument&) {
        return QLSign::VerifyFile(std::filesystem::path(file), QLSign::BuiltInPublicKey());
    }
}

int Verify(Arguments args) {
    std::optional<QLSign::PublicKey> key;
    std::vector<std::string> files;
    while (!args.Done()) {
        const std::string arg = args.Take();
        if (arg == "--public-key") {
            const std::string path = args.Value(arg);
            try {
                key = QLSign::LoadPublicKeyPem(path);
            } catch (const QLSign::KeyError& e) {
                throw UsageError{e.what()};
            }
        } else if (arg.starts_with("--")) {
            throw UsageError{"unknown option " + arg};
        } else {
            files.push_back(arg);
        }
    }
    if (files.empty()) throw UsageError{"verify needs at least one FILE"};

    bool allVerified = true;
    for (const std::string& file : files) {
        const QLSign::ErrorCode code = key ? QLSign::VerifyFile(std::filesystem::path(file), *key)
                                           : VerifyWithBuiltInKey(file);
        if (code == QLSign::kNoError) {
            std::cout << file << ": verified\n";
        } else {
            std::cout << file << ": not verified (QLSign error code " << code << ")\n";
            allVerified = false;
        }
    }
    return allVerified ? 0 : 1;
}

int Inspect(Arguments args) {
    if (args.Done()) throw UsageError{"inspect needs a FILE"};
    const std::string file = args.Take();
    if (!args.Done()) throw UsageError{"inspect takes one FILE"};
    return InspectFile(file, std::cout) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << kUsage;
        return kUsageError;
    }
    const std::string_view command = argv[1];
    try {
        if (command == "sign") return Sign(Arguments(argc, argv));
        if (command == "verify") return Verify(Arguments(argc, argv));
        if (command == "inspect") return Inspect(Arguments(argc, argv));
        if (command == "--help" || command == "-h") {
            std::cout << kUsage;
            return 0;
        }
        throw UsageError{"unknown command " + std::string(command)};
    } catch (const UsageError& e) {
        std::cerr << "qlsign: " << e.message << '\n' << kUsage;
        return kUsageError;
    } catch (const std::exception& e) {
        std::cerr << "qlsign: " << e.what() << '\n';
        return 1;
    }
}
