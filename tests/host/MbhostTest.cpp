/*
 * Runs the mbhost program as a child process and judges it by exit status and printed text. Every
 * test goes through Mbhost(), which splits an argument string into words and gathers both output
 * streams. The fixture supplies a throwaway product directory whose texts.json names a scanner
 * that is not there, so scanner.startscan fails unless a test brings other files. Tests that need
 * a fault write into that directory, or into a copy of the demo product placed in it, before
 * running the program.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "TestPlatform.h"

namespace {

// The tests expect status 0 for success, 1 for a failure reply, 2 for a usage error, and 3 for an
// unhandled command or a profile list that cannot be read.
struct MbhostRun {
    int status;
    std::string out;  // stdout, then stderr
};

// Runs mbhost with `arguments`, words separated by single blanks (none of them holds one),
// without a shell; stderr is appended to the captured stdout.
MbhostRun Mbhost(const std::string& arguments) {
    std::vector<std::string> words;
    // When no blank is left, find gives npos and min cuts it to the size: for "--help" the word
    // ends at 6, start becomes 7 and the loop stops. An empty string yields no words, which the
    // first usage case relies on. Two blanks in a row would yield an empty word.
    for (std::size_t start = 0; start < arguments.size();) {
        const std::size_t end = std::min(arguments.find(' ', start), arguments.size());
        words.push_back(arguments.substr(start, end - start));
        start = end + 1;
    }
    const TestSupport::ProgramResult run = TestSupport::RunProgram(MBHOST_PATH, words);
    // Joining the streams loses the order in which they were written relative to each other, so
    // order can be compared only within one stream.
    return {run.status, run.out + run.err};
}

class MbhostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Process id and test name keep tests that run in parallel out of each other's directory.
        // The path is later pasted into the argument string, so it must hold no blank.
        product = std::filesystem::temp_directory_path() /
                  ("mbhost-test-" + std::to_string(::getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(product);
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before mbhost runs.
        std::ofstream(product / "texts.json") << R"({"#FN_SCANNERMAIN": "missing-scanner"})";
    }
    void TearDown() override { std::filesystem::remove_all(product); }
    std::filesystem::path product;
};

TEST_F(MbhostTest, HelpDocumentsTheInterface) {
    const MbhostRun run = Mbhost("--help");
    EXPECT_EQ(run.status, 0);
    for (const char* part : {"--plugin PATH", "--product-dir DIR", "COMMAND", "DOTTED.PATH=VALUE",
                             "texts.json", "log[LEVEL]: TEXT", "Exit status"}) {
        EXPECT_NE(run.out.find(part), std::string::npos) << part;
    }
}

TEST_F(MbhostTest, UsageErrorsExitTwoWithAReason) {
    struct Case {
        std::string arguments;
        std::string reason;
    };
    // In the clash case, a.b=1 first turns "a" into a container of values, so a=2 can no longer
    // give it text.
    const Case cases[] = {
        {"", "--product-dir is required"},
        {"--product-dir /tmp", "no COMMAND given"},
        {"--product-dir /tmp scanner.startscan payload.profile", "is not DOTTED.PATH=VALUE"},
        {"--product-dir /tmp scanner.startscan a.b=1 a=2", "clashes with"},
        {"--bogus --product-dir /tmp x", "unknown option --bogus"},
        {"--product-dir /tmp --plugin", "--plugin needs a value"},
        {"--product-dir /tmp --help=yes x", "--help takes no value"},
        {"--plugin /nonexistent/libScannerPlugin.so --product-dir /tmp x", "cannot load plug-in"},
        // A product directory that is not there is no product without profiles.
        {"--product-dir " + product.string() + "/missing scanner.getprofilelist",
         "--product-dir " + product.string() + "/missing: no such directory"},
        {"--product-dir " + product.string() + "/texts.json scanner.getprofilelist",
         "--product-dir " + product.string() + "/texts.json: not a directory"},
    };
    for (const auto& c : cases) {
        const MbhostRun run = Mbhost(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments;
        EXPECT_NE(run.out.find(c.reason), std::string::npos) << c.arguments << "\n" << run.out;
    }
}

TEST_F(MbhostTest, OptionsMayFollowTheCommandAndTakeTheirValueAfterAnEqualsSign) {
    const std::string dir = product.string();
    for (const std::string& arguments :
         {"scanner.unknown --product-dir " + dir, "--product-dir=" + dir + " scanner.unknown",
          "scanner.unknown --product-dir=" + dir, "--product-dir " + dir + " -- scanner.unknown"}) {
        const MbhostRun run = Mbhost(arguments);
        // A usage error would exit with 2, so 3 shows that the options were accepted and only the
        // command was unknown.
        EXPECT_EQ(run.status, 3) << arguments << "\n" << run.out;
        EXPECT_NE(run.out.find("no handler registered for command \"scanner.unknown\""),
                  std::string::npos)
            << arguments << "\n"
            << run.out;
    }
    // After "--" a word that looks like an option is the command.
    const MbhostRun dashed = Mbhost("--product-dir " + dir + " -- --help");
    // Taken as an option, --help would have exited with 0.
    EXPECT_EQ(dashed.status, 3) << dashed.out;
    EXPECT_NE(dashed.out.find("no handler registered for command \"--help\""), std::string::npos)
        << dashed.out;
}

TEST_F(MbhostTest, VersionIsTheProjectVersion) {
    const MbhostRun run = Mbhost("--version");
    EXPECT_EQ(run.status, 0);
    // MBHOST_VERSION must be a string literal, as it is joined to its neighbours at compile time.
    // Comparing the whole text also proves that nothing went to stderr.
    EXPECT_EQ(run.out, "mbhost " MBHOST_VERSION "\n");
}

TEST_F(MbhostTest, CommandWithoutHandlerGivesNoReply) {
    const MbhostRun run = Mbhost("--product-dir " + product.string() + " scanner.unknown");
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.out.find("no handler registered for command \"scanner.unknown\""),
              std::string::npos)
        << run.out;
}

TEST_F(MbhostTest, FailureReplyPrintsItsValuesAndTheLogLine) {
    const MbhostRun run =
        Mbhost("--product-dir " + product.string() + " scanner.startscan payload.profile=Quick");
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("log[4]: Cannot start scanner. Message: "), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("{\"payload\":{\"errormsg\":\"Cannot start scanner\","
                           "\"exceptionid\":\"statusArea.scanner.cannotLaunchScanException\"}}\n"),
              std::string::npos)
        << run.out;
}

TEST_F(MbhostTest, PayloadIsPrintedVerbatim) {
    const MbhostRun run = Mbhost("--product-dir " + product.string() + " scanner.getprofilelist");
    EXPECT_EQ(run.status, 0) << run.out;
    // The fixture writes no profiles.json, and this is the list for a product without one: an
    // empty string, with status 0.
    EXPECT_EQ(run.out, "{\n    \"profiles\": \"\"\n}\n");
}

// Nesting that a recursive parser would follow until the stack ran out: refused by the
// command, and mbhost itself lives to report it.
TEST_F(MbhostTest, DeeplyNestedProductFilesAreRefusedWithoutACrash) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    struct Case {
        std::string file;
        std::string content;
        std::string command;
        int status;
        std::string output;
    };
    const Case cases[] = {
        {"profiles.json", deep, "scanner.getprofilelist", 3,
         product.string() + "/profiles.json:1: arrays and objects nest deeper than 64"},
        {"texts.json", "{\"#FN_SCANNERMAIN\": " + deep + "}", "scanner.startscan", 1,
         "log[4]: Cannot start scanner. Message: "},
    };
    for (const auto& c : cases) {
        // Cases share the directory, so a file written by one is still there for the next; trunc
        // replaces the texts.json from SetUp.
        std::ofstream(product / c.file, std::ios::trunc) << c.content;
        const MbhostRun run = Mbhost("--product-dir " + product.string() + " " + c.command);
        EXPECT_EQ(run.status, c.status) << c.file << "\n" << run.out;
        EXPECT_NE(run.out.find(c.output), std::string::npos) << c.file << "\n" << run.out;
    }
}

// Every fault of the product's files gives the same failure reply and the product's own log
// line; the line after it, of a lower level, names the file and the cause.
TEST_F(MbhostTest, EachProductFileFaultIsNamedInTheLineAboutTheCause) {
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    // The product joins its directory and the scanner's name with its own separator.
    const std::string kScanner = std::string(TestPlatform::kSeparator) + "avscan";
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> arrange;
        std::string cause;  // after the product directory
    };
    const Case cases[] = {
        {"the scanner missing", [](const auto& p) { std::filesystem::remove(p / "avscan"); },
         "The AV scanner file could not be found. File: PRODUCT" + kScanner},
        {"the scanner altered",
         [](const auto& p) {
             // Opening with in together with out does not empty the file, so the put overwrites
             // the byte at offset 3000 and leaves the others as they were.
             std::fstream file(p / "avscan", std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(3000);
             file.put('\x01');
         },
         "The AV scanner file is corrupted. File: PRODUCT" + kScanner},
        {"texts.json missing", [](const auto& p) { std::filesystem::remove(p / "texts.json"); },
         "PRODUCT/texts.json: no such file"},
        {"texts.json broken", [](const auto& p) { std::ofstream(p / "texts.json") << "{"; },
         "PRODUCT/texts.json:1: expected key string"},
        {"no #FN_SCANNERMAIN", [](const auto& p) { std::ofstream(p / "texts.json") << "{}"; },
         "PRODUCT/texts.json: no text for key \"#FN_SCANNERMAIN\""},
        {"texts.json nested past 64 levels",
         [&](const auto& p) {
             std::ofstream(p / "texts.json") << "{\"#FN_SCANNERMAIN\": " + deep + "}";
         },
         "PRODUCT/texts.json:1: arrays and objects nest deeper than 64 levels"},
        {"profiles.json broken", [](const auto& p) { std::ofstream(p / "profiles.json") << "[{"; },
         "PRODUCT/profiles.json:1: unexpected end of data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto copy = product / "demo";
        // Each case starts from a fresh copy, so one fault cannot hide the next. Without options,
        // copy takes the files directly in the demo directory but not its subdirectories;
        // remove_all and remove accept a path that does not exist.
        std::filesystem::remove_all(copy);
        std::filesystem::copy(DEMO_PRODUCT_DIR, copy);
        std::filesystem::remove(copy / "last-scan.txt");
        c.arrange(copy);
        const MbhostRun run = Mbhost("--product-dir " + copy.string() + " scanner.startscan");
        EXPECT_EQ(run.status, 1) << run.out;
        std::string cause = c.cause;
        // 7 is the length of PRODUCT. Every cause must contain that word, since replace throws
        // out_of_range when find gives npos; only its first occurrence is replaced.
        cause.replace(cause.find("PRODUCT"), 7, copy.string());
        const std::string productLine = "log[4]: Cannot start scanner. Message: ";
        const auto first = run.out.find(productLine);
        const auto second = run.out.find("log[2]: Cause: " + cause);
        EXPECT_NE(first, std::string::npos) << run.out;
        EXPECT_NE(second, std::string::npos) << run.out;
        EXPECT_LT(first, second) << "the line about the cause comes after the product's line";
    }
}

}  // namespace
