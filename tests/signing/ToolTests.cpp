// The qlsign command line, as people, the build and outside checks use it.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
// Boost's JSON parser includes the old bind header, which asks for this to be said.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <sstream>

#include "RunProgram.h"
#include "TestSupport.h"

namespace {

using namespace QLSignTest;
namespace fs = std::filesystem;

// One finished run of qlsign, with its two streams kept apart: the tests check that reports go to
// standard output and complaints to standard error, which a merged text could not show.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Copies the characters one for one, with no terminator added and CR LF left as it is, so the
// result can be written as a file or compared with signed bytes.
Bytes AsBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The SHA-256 of the public key's DER form in `pemFile`, as `openssl pkey -outform DER`
// writes it, worked out here without qlsign.
std::string Fingerprint(const std::string& pemFile) {
    // Binary mode keeps the platform from translating line ends or stopping early, so the parser
    // below gets the file's own bytes.
    std::ifstream in(pemFile, std::ios::binary);
    const std::string pem(std::istreambuf_iterator<char>(in), {});
    // The memory BIO reads straight from `pem` without copying it, so `pem` has to outlive the
    // read. The key that comes out is an object of its own, which is why the BIO can be freed
    // before the key is looked at.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // A failure comes back as text instead of stopping the test. The callers compare the result
    // with what qlsign prints, so a bad file shows up there as a mismatch that names it.
    if (key == nullptr) return "no public key in " + pemFile;
    // With a null pointer passed in, i2d_PUBKEY allocates the buffer itself and returns its
    // length. That buffer belongs to this function and has to go back through OPENSSL_free once
    // the digest is taken.
    unsigned char* der = nullptr;
    const int derLength = i2d_PUBKEY(key, &der);
    EVP_PKEY_free(key);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    EVP_Digest(der, static_cast<std::size_t>(derLength), digest, &digestLength, EVP_sha256(),
               nullptr);
    OPENSSL_free(der);
    std::string fingerprint;
    for (unsigned int i = 0; i < digestLength; ++i) {
        // High half of the byte first, in lower case: 0x3f gives 3 from the shift and 15 from the
        // mask, so "3f" is appended. The 32 bytes of a SHA-256 thus make 64 characters.
        static constexpr char kDigits[] = "0123456789abcdef";
        fingerprint += kDigits[digest[i] >> 4];
        fingerprint += kDigits[digest[i] & 15];
    }
    return fingerprint;
}

// Runs the built program as a separate process and looks at nothing but its status, its output and
// the files it leaves. GoogleTest makes a new fixture object for each test, so the directories and
// the key copy are not shared between tests.
class QlsignTool : public testing::Test {
  protected:
    // Takes the arguments without the program's name. It has no parameter for standard input, so
    // the test that feeds a pipe calls RunProgram itself.
    Outcome Qlsign(const std::vector<std::string>& args) {
        const TestSupport::ProgramResult result = TestSupport::RunProgram(QLSIGN_TOOL, args);
        return {result.status, result.out, result.err};
    }

    // Returns the path as a string because the same text serves twice: as an argument to qlsign
    // and inside the message expected back from it.
    std::string File(const std::string& name, const Bytes& bytes) {
        return dir_.Write(name, bytes).string();
    }

    // The configured key, copied to a file that only its owner may read: the one in the tree
    // may be as open as git leaves it, which qlsign warns of.
    std::string Key() {
        // The copy is made at the first call and its path kept; an empty `key_` means that it has
        // not been made yet. Setting the permissions replaces the whole mode, leaving read and
        // write for the owner. A warning about an open key would add to the standard error that
        // many tests compare in full.
        if (key_.empty()) {
            key_ = keyDir_.Write("private.pem", ReadAll(QLSIGN_TEST_PRIVATE_KEY)).string();
            std::filesystem::permissions(
                key_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
        return key_;
    }

    TestSupport::TempDirectory dir_;
    // The key lives apart from `dir_` so that a test can list `dir_` and find just what it and
    // qlsign put there, as RefusesWhatItCannotSignAndLeavesNoFileBehind does.
    TestSupport::TempDirectory keyDir_;
    std::string key_;
};

// Names in braces stand for the fixture's files, so that a case reads as the command line.
class QlsignInvocations : public QlsignTool {
  protected:
    // From the fixture's directory, so that a file there can be named "-dash".
    void SetUp() override {
        // The current directory belongs to the whole test process, not to this test, so it is
        // remembered here and put back in TearDown.
        workingDirectory_ = fs::current_path();
        fs::current_path(dir_.Path());
        // The signed, plain and other files are all made from the same 500 bytes. They differ in
        // whether they carry a signature and by which key, so a different verdict cannot come from
        // the content.
        names_["signed"] = File("signed.bin", Sign(Content(500)));
        names_["plain"] = File("plain.bin", Content(500));
        names_["empty"] = File("empty.bin", {});
        names_["other"] = File("other.bin", QLSign::SignImage(Content(500), OtherKey(), {}));
        names_["otherPublic"] = File("other-public.pem", AsBytes(OtherKey().PublicPem()));
        names_["garbage"] = File("garbage.pem", Content(300));
        // This one goes into the map as the bare name, not as a full path: a path would not begin
        // with a dash, and the cases need an operand that could be taken for options. It resolves
        // because the current directory is already `dir_`.
        File("-dash", Sign(Content(64)));
        names_["-dash"] = "-dash";
        // Just a path: nothing is created there, so that opening it fails with the system's own
        // reason.
        names_["missing"] = (dir_.Path() / "missing").string();
        names_["dir"] = (dir_.Path() / "folder").string();
        fs::create_directory(names_["dir"]);
        names_["key"] = Key();
        names_["public"] = QLSIGN_TEST_PUBLIC_KEY;
        names_["fingerprint"] = Fingerprint(QLSIGN_TEST_PUBLIC_KEY);
        // This has to follow the entry for "otherPublic", since it opens the file named there.
        // Looking up a name that is not in the map yet would quietly add it with an empty value.
        names_["otherFingerprint"] = Fingerprint(names_["otherPublic"]);
    }

    // Runs before the fixture's members are destroyed, so the process has left the temporary
    // directory by the time `dir_` goes away, and the next test starts where this one did.
    void TearDown() override { fs::current_path(workingDirectory_); }

    // "{name}" becomes the value, "{name:json}" the value as a JSON string holds it.
    std::string Expand(std::string text) const {
        // Each known name is tried against the whole text; a name in braces that is not in the map
        // stays as it is. The braces of the expected JSON objects are untouched too, because a
        // placeholder matches only with its exact name between them.
        for (const auto& [name, value] : names_) {
            std::string json;
            // Quotes and backslashes get a backslash in front, so a Windows path such as
            // C:\t\plain.bin is expected as C:\\t\\plain.bin in JSON. Nothing else is escaped, so
            // the values must not hold control characters.
            for (char c : value)
                json += c == '\\' || c == '"' ? std::string{'\\', c} : std::string{c};
            // The two forms cannot be confused: "{plain}" does not occur inside "{plain:json}",
            // because a colon stands where the closing brace would be.
            for (const auto& [placeholder, replacement] :
                 {std::pair{"{" + name + ":json}", json}, std::pair{"{" + name + "}", value}}) {
                // The search starts again from the front after each replacement, so every
                // occurrence is replaced. A value must therefore not contain its own placeholder,
                // or the loop would not end.
                for (std::size_t at; (at = text.find(placeholder)) != std::string::npos;) {
                    text.replace(at, placeholder.size(), replacement);
                }
            }
        }
        return text;
    }

    // Filled by SetUp and keyed by the word between the braces. The tests also read paths from it
    // directly, and a misspelt key there would give an empty string, not an error.
    std::map<std::string, std::string> names_;
    fs::path workingDirectory_;
};

// How a command line ends: its exit status, all of its standard output, and its standard
// error: exactly, or where the library adds its own words, how its one line begins.
struct Invocation {
    // The arguments after the program's name. Placeholders are allowed here and in both expected
    // texts, and are expanded just before the run.
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
    // When set, `err` is the beginning of the one line expected on standard error; otherwise it is
    // the complete text.
    bool errIsPart = false;
};

// The last line of a usage error. With no command it points to "qlsign --help"; with "sign" it
// points to "qlsign sign --help", the space being added only when there is a command.
std::string Pointer(const std::string& command) {
    return "Try \"qlsign " + (command.empty() ? "" : command + " ") +
           "--help\" for more information.\n";
}

// The cases fix three statuses: 0 when everything asked for succeeded, 1 when some file failed,
// and 2 when the command line or a key could not be used. A missing file therefore gives 1 as an
// operand to verify, but 2 as the argument of --key.
TEST_F(QlsignInvocations, ExitStatusAndOutput) {
    // This text has no newline at its end, so the case using it adds one; `otherKey` below already
    // ends in a newline.
    const std::string noBlock =
        "not verified: the file carries no signature block: no end marker in the last 656536 "
        "bytes of the file (QLSign error code 7)";
    // Beside the code's text, the specific cause.
    const std::string otherKey =
        "not verified: the signature block or the signature is malformed: the signature does not "
        "open with this key (QLSign error code 8)\n";
    // The cases run in this order on one set of files, so a case must not change a file that a
    // later one reads. The one signing that succeeds writes into the folder through -o. The
    // "-dash" operand appears twice: after "--" it is a file, and without it the "d" is reported
    // as an unknown option.
    const Invocation cases[] = {
        // Results, one line per file, the reason in words beside the code.
        {{"verify", "{signed}"}, 0, "{signed}: verified\n", ""},
        {{"verify", "{plain}"}, 1, "{plain}: " + noBlock + "\n", ""},
        {{"verify", "{empty}"},
         1,
         "{empty}: not verified: the file is empty or cannot be read: the file is empty (QLSign "
         "error code 13)\n",
         ""},
        {{"verify", "{other}"}, 1, "{other}: " + otherKey, ""},
        // A file that cannot be opened is an error, with the system's reason, on stderr.
        {{"verify", "{missing}", "{signed}"},
         1,
         "{signed}: verified\n",
         "qlsign: {missing}: No such file or directory\n"},
        {{"verify", "{dir}"}, 1, "", "qlsign: {dir}: Is a directory\n"},
        {{"sign", "-k", "{key}", "{missing}"},
         1,
         "",
         "qlsign: {missing}: No such file or directory\n"},
        {{"sign", "-k", "{key}", "{dir}"}, 1, "", "qlsign: {dir}: Is a directory\n"},
        // Options before or after operands, --opt=value, short forms, and "--".
        {{"verify", "{signed}", "-q"}, 0, "", ""},
        {{"verify", "--quiet", "{plain}", "{signed}"}, 1, "", ""},
        {{"verify", "-q", "{missing}"}, 1, "", "qlsign: {missing}: No such file or directory\n"},
        {{"verify", "{other}", "--public-key={otherPublic}"}, 0, "{other}: verified\n", ""},
        {{"verify", "-p", "{otherPublic}", "{signed}"}, 1, "{signed}: " + otherKey, ""},
        {{"verify", "--public-key", "{public}", "--", "{-dash}"}, 0, "{-dash}: verified\n", ""},
        // Several keys: each file verifies with the key that opens its signature.
        {{"verify", "--json", "-p", "{otherPublic}", "-p", "{public}", "{signed}", "{other}"},
         0,
         "{\"path\":\"{signed:json}\",\"verified\":true,\"code\":0,\"reason\":\"verified\","
         "\"key\":\"{fingerprint}\"}\n"
         "{\"path\":\"{other:json}\",\"verified\":true,\"code\":0,\"reason\":\"verified\","
         "\"key\":\"{otherFingerprint}\"}\n",
         ""},
        {{"fingerprint", "{public}"}, 0, "{fingerprint}\n", ""},
        {{"fingerprint", "{key}", "{otherPublic}"},
         0,
         "{key}: {fingerprint}\n{otherPublic}: {otherFingerprint}\n",
         ""},
        {{"sign", "-k", "{key}", "-o", "{dir}/out.bin", "{plain}"}, 0, "", ""},
        {{"verify", "--json", "{signed}", "{plain}", "{missing}"},
         1,
         "{\"path\":\"{signed:json}\",\"verified\":true,\"code\":0,\"reason\":\"verified\","
         "\"key\":\"{fingerprint}\"}\n"
         "{\"path\":\"{plain:json}\",\"verified\":false,\"code\":7,\"reason\":\"the file carries "
         "no "
         "signature block: no end marker in the last 656536 bytes of the file\",\"key\":\"\"}\n"
         "{\"path\":\"{missing:json}\",\"verified\":false,\"code\":1,\"reason\":\"No such file or "
         "directory\",\"key\":\"\"}\n",
         "qlsign: {missing}: No such file or directory\n"},
        {{"inspect", "{missing}"}, 1, "", "qlsign: {missing}: No such file or directory\n"},
        // Usage errors: one line and where to read more, nothing on stdout.
        {{}, 2, "", "qlsign: no COMMAND given\n" + Pointer(""), false},
        {{"frobnicate", "{signed}"},
         2,
         "",
         "qlsign: unknown command \"frobnicate\"\n" + Pointer("")},
        {{"--frobnicate"}, 2, "", "qlsign: unknown option --frobnicate\n" + Pointer("")},
        {{"help", "frobnicate"},
         2,
         "",
         "qlsign: no help for \"frobnicate\"; the commands are sign, verify, manifest, inspect "
         "and fingerprint\n" +
             Pointer("")},
        {{"sign", "{plain}"}, 2, "", "qlsign: sign needs --key KEY\n" + Pointer("sign")},
        {{"sign", "--key", "{key}"},
         2,
         "",
         "qlsign: sign needs at least one FILE\n" + Pointer("sign")},
        {{"sign", "-k", "{key}", "-o", "out", "{plain}", "{signed}"},
         2,
         "",
         "qlsign: --output takes exactly one FILE\n" + Pointer("sign")},
        {{"sign", "--key", "{key}", "--pre-gap", "33", "{plain}"},
         2,
         "",
         "qlsign: --pre-gap takes a number from 0 to 32, not \"33\"\n" + Pointer("sign")},
        {{"sign", "--key", "{key}", "--post-gap=-1", "{plain}"},
         2,
         "",
         "qlsign: --post-gap takes a number from 0 to 32, not \"-1\"\n" + Pointer("sign")},
        {{"sign", "--key", "{key}", "--post-gap", "4x", "{plain}"},
         2,
         "",
         "qlsign: --post-gap takes a number from 0 to 32, not \"4x\"\n" + Pointer("sign")},
        {{"verify", "-j", "0", "{signed}"},
         2,
         "",
         "qlsign: --jobs takes a number from 1 to 1024, not \"0\"\n" + Pointer("verify")},
        {{"verify", "--jobs=1025", "{signed}"},
         2,
         "",
         "qlsign: --jobs takes a number from 1 to 1024, not \"1025\"\n" + Pointer("verify")},
        {{"sign", "--key", "{key}", "--form", "Binary", "{plain}"},
         2,
         "",
         "qlsign: --form is binary or text, not \"Binary\"\n" + Pointer("sign")},
        {{"sign", "--key", "{key}", "--bogus", "{plain}"},
         2,
         "",
         "qlsign: unknown option --bogus\n" + Pointer("sign")},
        {{"verify"}, 2, "", "qlsign: verify needs at least one FILE\n" + Pointer("verify")},
        {{"verify", "{-dash}"}, 2, "", "qlsign: unknown option -d\n" + Pointer("verify")},
        {{"verify", "--public-key"},
         2,
         "",
         "qlsign: --public-key needs a value PUBLIC.pem\n" + Pointer("verify")},
        {{"verify", "--quiet=yes", "{signed}"},
         2,
         "",
         "qlsign: --quiet takes no value\n" + Pointer("verify")},
        {{"verify", "-qv", "{signed}"},
         2,
         "",
         "qlsign: -q takes no value (in \"-qv\")\n" + Pointer("verify")},
        {{"inspect"}, 2, "", "qlsign: inspect takes one FILE\n" + Pointer("inspect")},
        {{"inspect", "{signed}", "{plain}"},
         2,
         "",
         "qlsign: inspect takes one FILE\n" + Pointer("inspect")},
        // Keys that cannot be used: the key named, with the reason, and no library jargon.
        {{"sign", "--key", "{garbage}", "{plain}"},
         2,
         "",
         "qlsign: {garbage}: no PEM private key (\"BEGIN PRIVATE KEY\" or \"BEGIN RSA PRIVATE "
         "KEY\") in the file\n"},
        {{"sign", "--key", "{missing}", "{plain}"},
         2,
         "",
         "qlsign: {missing}: No such file or directory\n"},
        {{"sign", "--key", "{dir}", "{plain}"}, 2, "", "qlsign: {dir}: Is a directory\n"},
        {{"sign", "--key", "{public}", "{plain}"},
         2,
         "",
         "qlsign: {public}: no PEM private key (\"BEGIN PRIVATE KEY\" or \"BEGIN RSA PRIVATE "
         "KEY\") in the file\n"},
        {{"fingerprint", "{garbage}"},
         2,
         "",
         "qlsign: {garbage}: no PEM key in the file: a public key (\"BEGIN PUBLIC KEY\") or a "
         "private key (\"BEGIN PRIVATE KEY\" or \"BEGIN RSA PRIVATE KEY\")\n"},
        {{"verify", "--public-key", "{garbage}", "{signed}"},
         2,
         "",
         "qlsign: {garbage}: no PEM public key (\"BEGIN PUBLIC KEY\") in the file\n"},
        {{"inspect", "--public-key", "{missing}", "{signed}"},
         2,
         "",
         "qlsign: {missing}: No such file or directory\n"},
        {{"sign", "--key", "pkcs11:token=absent;object=none;type=private", "{plain}"},
         2,
         "",
         "qlsign: pkcs11:token=absent;object=none;type=private: ",
         true},
    };
    // Arguments and expected texts go through the same Expand, so a path in a message is compared
    // with exactly the path that was passed. `shown` rebuilds the command line with real paths, to
    // tell which case failed.
    for (const Invocation& c : cases) {
        std::vector<std::string> args;
        std::string shown = "qlsign";
        for (const std::string& arg : c.args) {
            args.push_back(Expand(arg));
            shown += " " + args.back();
        }
        const Outcome run = Qlsign(args);
        EXPECT_EQ(run.status, c.status) << shown << "\n" << run.err;
        EXPECT_EQ(run.out, Expand(c.out)) << shown;
        if (c.errIsPart) {
            // Searching backwards from position 0 can match only at the very start, so this is a
            // test for a prefix. Counting the newlines then makes sure that the library's added
            // words did not spread the message over several lines.
            EXPECT_EQ(run.err.rfind(Expand(c.err), 0), 0u) << shown << "\n" << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        } else {
            EXPECT_EQ(run.err, Expand(c.err)) << shown;
        }
    }
    // Several cases name this file in a sign command, most of them to be refused and one to write
    // its result elsewhere, so its bytes must be the same after the whole table.
    EXPECT_EQ(ReadAll(names_["plain"]), Content(500)) << "nothing was signed";
}

// Checks fragments of the report, not its full layout, so other lines may change without touching
// this test. The status follows the verification: a file that does not verify still gets its
// report, but ends with 1.
TEST_F(QlsignInvocations, InspectReportsWhatTheVerifierSees) {
    struct Case {
        std::vector<std::string> args;
        int status;
        // Each entry must occur somewhere in standard output; neither the order nor the place in
        // the line is checked. An entry may stop in the middle of a line, as the one ending in
        // "not verified" does.
        std::vector<std::string> lines;
    };
    // A signature that does not open still leaves the values computed from the file in the report,
    // which the third case asks for. With two keys given, the order matters to the list of keys
    // tried, while the payload line names the key that opened it.
    const Case cases[] = {
        {{"inspect", "{signed}"},
         0,
         {"file            {signed} (",
          "payload (opened with the built-in key, SHA-256 {fingerprint})", "computed from the file",
          "verification with the built-in key: verified"}},
        {{"inspect", "{plain}"},
         1,
         {"signature block: none: the file carries no signature block: no end marker in the last "
          "656536 bytes of the file (QLSign error code 7)",
          "verification with the built-in key: not verified: the file carries no signature "
          "block: no end marker in the last 656536 bytes of the file (QLSign error code 7)"}},
        {{"inspect", "{other}"},
         1,
         {"signature: the signature does not open with this key (the built-in key)",
          "computed from the file"}},
        {{"inspect", "{other}", "--public-key={otherPublic}"},
         0,
         {"payload (opened with {otherPublic}, SHA-256 {otherFingerprint})",
          "verification with {otherPublic}: verified"}},
        // Several keys: the first that opens it is named, every key tried is listed.
        {{"inspect", "-p", "{public}", "-p", "{otherPublic}", "{other}"},
         0,
         {"payload (opened with {otherPublic}, SHA-256 {otherFingerprint})",
          "verification with {public}, {otherPublic}: verified"}},
        {{"inspect", "-p", "{otherPublic}", "-p", "{public}", "{plain}"},
         1,
         {"verification with {otherPublic}, {public}: not verified"}},
        {{"inspect", "--json", "-p", "{public}", "-p", "{otherPublic}", "{other}"},
         0,
         {"\"verified\":true,\"code\":0,\"reason\":\"verified\",\"key\":\"{otherFingerprint}\"}"
          "\n"}},
        {{"inspect", "--json", "-p", "{otherPublic}", "{signed}"},
         1,
         {"\"verified\":false,\"code\":8,", "\"key\":\"\"}\n"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args;
        for (const std::string& arg : c.args) args.push_back(Expand(arg));
        const Outcome run = Qlsign(args);
        // The second argument is enough to identify a case here, and each case has one: the word
        // after "inspect" is a file or an option.
        EXPECT_EQ(run.status, c.status) << args[1] << "\n" << run.err;
        // Even a failed verification must leave standard error empty, because for these readable
        // files the finding belongs to the report.
        EXPECT_EQ(run.err, "");
        for (const std::string& line : c.lines) {
            EXPECT_NE(run.out.find(Expand(line)), std::string::npos) << Expand(line) << "\n"
                                                                     << run.out;
        }
    }
}

// Each line of `output` read as a JSON object; a line that does not parse fails the test.
std::vector<boost::property_tree::ptree> JsonLines(const std::string& output) {
    // Every line is parsed by itself, so an object broken over two lines, or an empty line between
    // objects, counts as a failure.
    std::istringstream lines(output);
    std::vector<boost::property_tree::ptree> objects;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream one(line);
        boost::property_tree::ptree object;
        try {
            boost::property_tree::read_json(one, object);
        } catch (const std::exception& error) {
            // The failure is recorded without leaving the function, since GoogleTest's fatal
            // assertions cannot be used in a function that returns a value. The object is added
            // all the same, so the index of an object stays the index of its line.
            ADD_FAILURE() << "not a JSON object: " << line << " (" << error.what() << ")";
        }
        objects.push_back(object);
    }
    return objects;
}

// A real parser reads the output here, where the table above compares text. A property tree keeps
// scalars as strings, so the JSON values false and 8 are compared as "false" and "8".
TEST_F(QlsignInvocations, JsonOutputParses) {
    namespace pt = boost::property_tree;
    const Outcome verify = Qlsign({"verify", "--json", names_["signed"], names_["other"]});
    const std::vector<pt::ptree> objects = JsonLines(verify.out);
    // Stops the test if an object is missing, because the lines below index into the vector.
    ASSERT_EQ(objects.size(), 2u) << verify.out;
    EXPECT_EQ(objects[1].get<std::string>("path"), names_["other"]);
    EXPECT_EQ(objects[1].get<std::string>("verified"), "false");
    EXPECT_EQ(objects[1].get<std::string>("code"), "8");

    const Outcome inspect = Qlsign({"inspect", "--json", names_["signed"]});
    EXPECT_EQ(inspect.status, 0) << inspect.err;
    std::istringstream in(inspect.out);
    pt::ptree report;
    ASSERT_NO_THROW(pt::read_json(in, report)) << inspect.out;
    EXPECT_EQ(report.get<std::string>("verified"), "true");
    EXPECT_EQ(report.get<std::string>("code"), "0");
    EXPECT_EQ(report.get<std::string>("block.formLetter"), "B");
    // A property tree stores the elements of an array under empty names. The empty part between
    // the two dots therefore steps into the first element of "entries".
    EXPECT_EQ(report.get<std::string>("block.entries..entryLetter"), "P");
    // The digest that was signed and the one worked out from the file must agree, which ties the
    // two halves of the report together.
    EXPECT_EQ(report.get<std::string>("payload.contentSha256"),
              report.get<std::string>("computed.contentSha256"));
    // The length of the content as it was before signing, so the block's own bytes are not
    // counted.
    EXPECT_EQ(report.get<std::string>("signedLength"), "500");
}

TEST_F(QlsignTool, HelpExplainsEveryOption) {
    // Options are written as the help prints them, short form and value included. The same lists
    // drive the check of the manual page further down. An option that is in the help but not
    // listed here does not fail the test, so a new one has to be added by hand.
    const std::map<std::string, std::vector<std::string>> options = {
        {"sign",
         {"-k, --key KEY", "-o, --output OUT", "--form FORM", "--pre-gap N", "--post-gap N",
          "--replace", "--skip-signed", "--progress", "--no-progress", "-h, --help"}},
        {"verify", {"-p, --public-key PUBLIC.pem", "-q, --quiet", "--json", "-h, --help"}},
        {"inspect", {"-p, --public-key PUBLIC.pem", "--json", "-h, --help"}},
        {"manifest", {"-k, --key KEY", "-o, --output MANIFEST", "-r, --recursive", "-h, --help"}},
    };
    for (const auto& [command, names] : options) {
        const Outcome help = Qlsign({"help", command});
        EXPECT_EQ(help.status, 0);
        // The three ways of asking must print the same text, so checking the first one below
        // covers the others.
        EXPECT_EQ(Qlsign({command, "--help"}).out, help.out);
        EXPECT_EQ(Qlsign({command, "-h"}).out, help.out);
        EXPECT_NE(help.out.find("usage: qlsign " + command + " "), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("exit status: "), std::string::npos) << help.out;
        for (const std::string& name : names) {
            // Each option comes with a sentence of its own on its line or the next.
            const std::size_t at = help.out.find("  " + name);
            // Has to stop the test when the option is missing: the position is used as a start for
            // substr, which throws when given one past the end of the text.
            ASSERT_NE(at, std::string::npos) << command << ": " << name << "\n" << help.out;
            const std::size_t lineEnd = help.out.find('\n', at);
            const std::string rest = help.out.substr(lineEnd + 1, help.out.find('\n', lineEnd + 1));
            const std::string line = help.out.substr(at, lineEnd - at);
            // The longest option listed, "  -p, --public-key PUBLIC.pem", takes 29 characters with
            // its indent. A line of more than 30 must therefore hold some explanation; a shorter
            // one must be followed by a line indented to the explanations' column.
            EXPECT_TRUE(line.size() > 30 || rest.starts_with("                            "))
                << name << " has no explanation:\n"
                << help.out;
        }
    }
    // The manual page explains the same options (in roff, a dash is written "\-").
    const Bytes page = ReadAll(QLSIGN_MAN_PAGE);
    const std::string manual(page.begin(), page.end());
    // Read as it stands (man -l), the source names the version it documents.
    EXPECT_NE(manual.find("\"scanner-plugin " QLSIGN_VERSION "\""), std::string::npos)
        << "the manual page's title line is not of version " << QLSIGN_VERSION;
    for (const auto& [command, names] : options) {
        // The section must be headed by the command's bare name, the newline ruling out a longer
        // heading that merely begins with it.
        EXPECT_NE(manual.find(".SS " + command + "\n"), std::string::npos) << command;
        for (const std::string& name : names) {
            // Cuts the long name out of the help's wording. In "-k, --key KEY" the dashes start at
            // 4 and the next space is at 9, which gives five characters, "--key". Where no space
            // follows, as in "--replace", the count becomes huge and substr takes the rest.
            const std::string longName =
                name.substr(name.find("--"), name.find(' ', name.find("--")) - name.find("--"));
            std::string roff;
            // Writes the name as the manual's source does: "--pre-gap" becomes "\-\-pre\-gap". It
            // is then looked for in the whole page, not just in the command's section.
            for (char c : longName) roff += c == '-' ? std::string("\\-") : std::string(1, c);
            EXPECT_NE(manual.find(roff), std::string::npos)
                << longName << " is not in the manual page";
        }
    }

    const Outcome overview = Qlsign({"--help"});
    EXPECT_EQ(overview.status, 0);
    // The word "help" without a command gives the same overview as the option.
    EXPECT_EQ(Qlsign({"help"}).out, overview.out);
    // Each command's whole name, then its summary, every summary in one column.
    std::set<std::size_t> columns;
    for (const std::string command : {"sign", "verify", "manifest", "inspect", "fingerprint"}) {
        // Two spaces are required after the name as well as before it, so the name stands whole
        // and at least that far from its summary.
        const std::size_t at = overview.out.find("\n  " + command + "  ");
        ASSERT_NE(at, std::string::npos) << command << "\n" << overview.out;
        // Here `at` is the newline before the line, and the 3 skips it and the two spaces of
        // indent. The first character after the name that is not a space starts the summary, and
        // its distance from `at` is the column, whatever the name's length. Equal columns collapse
        // in the set, so aligned summaries leave one value.
        columns.insert(overview.out.find_first_not_of(' ', at + 3 + command.size()) - at);
    }
    EXPECT_EQ(columns.size(), 1u) << overview.out;
}

// The format's lengths are 32-bit: a file that with its block would reach 2 GiB is refused
// before anything is read, with the limit in the message (a sparse file costs no disk).
TEST_F(QlsignTool, AFileTooLargeToSignIsRefusedNamingTheLimit) {
    const std::string big = File("big.bin", {});
    // The file becomes 2147483547 bytes long, which is below the limit by itself. A block without
    // gaps adds 338 + 16 = 354 bytes, giving the 2147483901 in the message, so it is the sum that
    // goes over and not the input.
    std::filesystem::resize_file(big, 2147483647 - 100);
    const Outcome run = Qlsign({"sign", "-k", Key(), big});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "qlsign: " + big +
                           ": the file is too large to be signed: with its block it would be "
                           "2147483901 bytes, and a signed file must stay below 2 GiB (at most "
                           "2147483647 bytes)\n");
    // The refusal must leave the file at its old length, with no part of a block appended.
    EXPECT_EQ(std::filesystem::file_size(big), 2147483647u - 100);
}

// The expected fingerprint is computed from the public key file by this test's own code, so the
// tool cannot confirm its own mistake. Only the first two lines are compared; more may follow
// them.
TEST_F(QlsignTool, VersionNamesTheBuiltInKeyByItsFingerprint) {
    const std::string fingerprint = Fingerprint(QLSIGN_TEST_PUBLIC_KEY);
    const Outcome version = Qlsign({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(
        version.out.rfind(
            "qlsign " QLSIGN_VERSION "\nbuilt-in public key: SHA-256 " + fingerprint + "\n", 0),
        0u)
        << version.out;
}

// Several files in one call: one that cannot be signed (it already carries a block) is
// reported and the others are signed all the same; --json gives one object per file.
TEST_F(QlsignTool, SignsEveryFileGivenAndReportsTheOneThatFails) {
    const std::string first = File("first.bin", Content(700, 1));
    // The file that fails stands between two good ones, so that signing the last one shows that
    // the run went on after the error.
    const std::string middle = File("middle.bin", Sign(Content(700, 2)));
    const std::string last = File("last.bin", Content(700, 3));
    const Bytes middleBefore = ReadAll(middle);

    const Outcome text = Qlsign({"sign", "-k", Key(), first, middle, last});
    EXPECT_EQ(text.status, 1);
    // Signing is silent on standard output without --json; the failure and the closing count both
    // go to standard error.
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, "qlsign: " + middle +
                            ": the file already carries a QLSign signature block; replace it "
                            "with --replace, or keep it with --skip-signed if this key signed it\n"
                            "qlsign: 2 signed, 1 failed, 0 skipped\n");
    // All three verify: two with the signature just made, the middle one with the signature it had
    // from the start. The comparison after this shows that its bytes were not touched.
    EXPECT_EQ(Qlsign({"verify", "-q", first, middle, last}).status, 0);
    EXPECT_EQ(ReadAll(middle), middleBefore);

    // The first run left blocks in the other files, so a new one is needed to get one success and
    // one failure. The middle file is still signed and is refused again.
    const std::string fresh = File("fresh.bin", Content(700, 4));
    const Outcome json = Qlsign({"sign", "--json", "-k", Key(), fresh, middle});
    EXPECT_EQ(json.status, 1);
    const auto objects = JsonLines(json.out);
    ASSERT_EQ(objects.size(), 2u) << json.out;
    EXPECT_EQ(objects[0].get<std::string>("path"), fresh);
    EXPECT_EQ(objects[0].get<std::string>("signed"), "true");
    // The reason is present but empty on success, so a script can read the field without testing
    // for it first.
    EXPECT_EQ(objects[0].get<std::string>("reason"), "");
    EXPECT_EQ(objects[1].get<std::string>("path"), middle);
    EXPECT_EQ(objects[1].get<std::string>("signed"), "false");
    EXPECT_NE(objects[1].get<std::string>("reason").find("already carries"), std::string::npos);
    EXPECT_EQ(Qlsign({"verify", "-q", fresh}).status, 0);
}

// Where a release script's files come from, on every platform: -r takes the regular files
// below each folder sorted by path, and a list's lines may end in CR LF, as lists written on
// Windows do, with blank lines skipped.
TEST_F(QlsignTool, FilesComeFromATreeAndFromAList) {
    // The files lie at different depths, and their sorted order is a.bin, then b/y.bin, then
    // c/z.bin. The report is expected in that order.
    const fs::path tree = dir_.Path() / "tree";
    const std::string first = dir_.Write(fs::path("tree") / "a.bin", Content(700, 1)).string();
    const std::string second =
        dir_.Write(fs::path("tree") / "b" / "y.bin", Content(700, 2)).string();
    const std::string third =
        dir_.Write(fs::path("tree") / "c" / "z.bin", Content(700, 3)).string();

    const Outcome signedTree = Qlsign({"sign", "-k", Key(), "-r", tree.string()});
    EXPECT_EQ(signedTree.status, 0) << signedTree.err;
    Bytes tampered = ReadAll(third);
    // One flipped bit inside the 700 bytes of content breaks the last file in the order, so the
    // two good reports must come before the bad one.
    tampered[10] ^= 1;
    dir_.Write(fs::path("tree") / "c" / "z.bin", tampered);
    const Outcome verified = Qlsign({"verify", "-r", tree.string()});
    EXPECT_EQ(verified.status, 1);
    // Everything before the first mention of the third file must be exactly the two good lines,
    // which fixes their order and rules out extra lines. Were the third file not mentioned, the
    // whole output would be compared, and the next check would fail.
    EXPECT_EQ(verified.out.substr(0, verified.out.find(third)),
              first + ": verified\n" + second + ": verified\n")
        << verified.out;
    EXPECT_NE(verified.out.find(third + ": not verified"), std::string::npos) << verified.out;

    // A CR kept at the end of a name would make it a file that does not exist, and the blank line
    // would be an empty name; either would spoil the status of 0. The altered file is left out of
    // the list for the same reason.
    const std::string list = File("list.txt", AsBytes(first + "\r\n\r\n" + second + "\r\n"));
    const Outcome listed = Qlsign({"verify", "--files-from", list});
    EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
    EXPECT_EQ(listed.out, first + ": verified\n" + second + ": verified\n");
}

// The block sits at a file's end, so "-" is read whole before it is checked; more than a
// chunk of it, through a pipe as from a release script.
TEST_F(QlsignTool, VerifiesStandardInputThroughAPipe) {
    // The content is 300 × 1024 = 307200 bytes.
    const Bytes good = Sign(Content(300 << 10));
    Bytes altered = good;
    // The byte at 100 lies in the content, well before the block at the end, so the signature
    // still opens and the digest no longer fits. That is reported with code 9, unlike the code 8
    // for a signature made by another key.
    altered[100] ^= 1;
    const struct {
        const char* name;
        Bytes input;
        int status;
        std::string json;
    } cases[] = {
        {"signed", good, 0, R"({"path":"-","verified":true,"code":0,)"},
        {"altered", altered, 1, R"({"path":"-","verified":false,"code":9,)"},
        {"empty", {}, 1, R"({"path":"-","verified":false,"code":13,)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Called directly because the input has to reach the program's standard input. The view
        // carries its length, so zero bytes in the signed data do not cut it short.
        const TestSupport::ProgramResult result = TestSupport::RunProgram(
            QLSIGN_TOOL, {"verify", "--json", "-"},
            std::string_view(reinterpret_cast<const char*>(c.input.data()), c.input.size()));
        EXPECT_EQ(result.status, c.status) << result.err;
        // Only the beginning of the object is compared: the dash stands as the path, followed by
        // the verdict and its code.
        EXPECT_EQ(result.out.rfind(c.json, 0), 0u) << result.out;
    }
}

// Files checked several at a time come out in the order given: large files first, so that
// the small ones behind them finish first on the other workers, and among them a tampered
// file and a missing one, whose report goes to standard error in its place.
TEST_F(QlsignTool, VerifyReportsInTheOrderGivenWhicheverFinishesFirst) {
    // The order here is the order expected in the output: three files with 12 MiB of content, then
    // forty of about 3000 bytes.
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(File("large" + std::to_string(i), Sign(Content(12 << 20, i))));
    }
    for (int i = 0; i < 40; ++i) {
        Bytes small = Sign(Content(3000 + i, i));
        // With the three large files in front, this one has the index 3 + 7 = 10.
        if (i == 7) small[100] ^= 1;
        files.push_back(File("small" + std::to_string(i), small));
    }
    // Inserted after the loops, so what stood at 20 and beyond moves up by one while the altered
    // file stays at 10. The list then has 44 entries.
    files.insert(files.begin() + 20, (dir_.Path() / "missing").string());

    std::vector<std::string> args = {"verify", "--json"};
    args.insert(args.end(), files.begin(), files.end());
    // A run with one job gives the reference. The lambda works on a copy, so `args` stays without
    // a job option for the parallel runs, and the option goes in right behind the command.
    const Outcome serial = Qlsign([&] {
        auto one = args;
        one.insert(one.begin() + 1, {"-j", "1"});
        return one;
    }());
    EXPECT_EQ(serial.status, 1);
    for (const char* jobs : {"4", "16"}) {
        auto parallel = args;
        parallel.insert(parallel.begin() + 1, {"--jobs", jobs});
        const Outcome run = Qlsign(parallel);
        EXPECT_EQ(run.status, 1) << jobs;
        // The output must be the same to the byte, including standard error, so the number of jobs
        // cannot be told from the result.
        EXPECT_EQ(run.out, serial.out) << jobs;
        EXPECT_EQ(run.err, serial.err) << jobs;
    }
    const auto objects = JsonLines(serial.out);
    // With --json the missing file has an object too, so objects and files can be matched by
    // index.
    ASSERT_EQ(objects.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(objects[i].get<std::string>("path"), files[i]);
        const bool expected = files[i] != files[10] && i != 20;  // small7, the missing file
        EXPECT_EQ(objects[i].get<std::string>("verified"), expected ? "true" : "false") << i;
    }
    EXPECT_EQ(serial.err, "qlsign: " + files[20] + ": No such file or directory\n");

    // Text output under load: another verify of the same files runs at the same time.
    std::vector<std::string> text = {"verify", "-j", "3"};
    text.insert(text.end(), files.begin(), files.end());
    // The policy asks for a thread of its own; otherwise the call might be put off until get() and
    // the two runs would not overlap. Both threads only read `text`, and Qlsign touches no member
    // of the fixture, so they need no lock.
    auto competitor = std::async(std::launch::async, [&] { return Qlsign(text); });
    const Outcome mine = Qlsign(text);
    const Outcome theirs = competitor.get();
    // The expected text is put together from the JSON objects checked above, so the two output
    // forms are also held to the same reasons and codes.
    std::string expected;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // In text form the missing file has no line on standard output, just its message on
        // standard error.
        if (i == 20) continue;
        const auto& object = objects[i];
        expected += files[i] + ": " +
                    (object.get<std::string>("verified") == "true"
                         ? std::string("verified")
                         : "not verified: " + object.get<std::string>("reason") +
                               " (QLSign error code " + object.get<std::string>("code") + ")") +
                    "\n";
    }
    EXPECT_EQ(mine.out, expected);
    EXPECT_EQ(theirs.out, mine.out);
}

TEST_F(QlsignTool, SignThenVerifyRoundTripsInBothForms) {
    // The program under test is itself used as input, a real executable beside the generated ones.
    const Bytes elf = ReadAll(QLSIGN_TOOL);
    const std::pair<const char*, Bytes> inputs[] = {{"data.bin", Content(70000)},
                                                    {"scanner.elf", elf},
                                                    {"library.dll", MakeExecutable(false, 5001)},
                                                    {"library64.dll", MakeExecutable(true, 5002)}};
    for (const char* form : {"binary", "text"}) {
        for (const auto& [name, bytes] : inputs) {
            const std::string in = File(name, bytes);
            // The form is part of the output's name, so "data.bin" gives "data.bin.binary" and
            // "data.bin.text", and the second round does not meet a signed file from the first.
            const std::string out = in + "." + form;
            const Outcome sign = Qlsign({"sign", in, "--key=" + Key(), "--form", form, "-o", out});
            ASSERT_EQ(sign.status, 0) << name << ": " << sign.err;
            // Adding the two streams together checks in one line that a successful signing prints
            // nothing at all.
            EXPECT_EQ(sign.out + sign.err, "");
            EXPECT_EQ(ReadAll(in), bytes) << "--output leaves the input alone";
            const Outcome verify = Qlsign({"verify", out});
            EXPECT_EQ(verify.status, 0) << verify.err;
            EXPECT_EQ(verify.out, out + ": verified\n");
            // The same file must verify with the key named outright as well as with the built-in
            // one that the run before used.
            const Outcome withKey = Qlsign({"verify", "--public-key", QLSIGN_TEST_PUBLIC_KEY, out});
            EXPECT_EQ(withKey.status, 0) << withKey.err;
        }
    }
}

TEST_F(QlsignTool, SignedExecutableStillRunsAndKeepsItsMode) {
    const std::string program = File("program.exe", ReadAll(QLSIGN_TOOL));
    // What the platform keeps of the mode (all of it on Linux, the read-only flag on Windows).
    fs::permissions(program, static_cast<fs::perms>(0751));
    // The mode is read back before signing and used as the reference, since the file system may
    // not have kept all the bits that were asked for.
    const fs::perms mode = fs::status(program).permissions();
    ASSERT_EQ(Qlsign({"sign", "--key", Key(), program}).status, 0);
    EXPECT_EQ(fs::status(program).permissions(), mode);
    // Runs the signed copy itself, not the built tool: the system must still load the program with
    // the block in it.
    const TestSupport::ProgramResult help = TestSupport::RunProgram(program, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: qlsign"), std::string::npos);
    EXPECT_EQ(Qlsign({"verify", program}).status, 0);
}

TEST_F(QlsignTool, GapOptionsAndExecutableAlignment) {
    const std::string data = File("data", Content(1001));
    ASSERT_EQ(Qlsign({"sign", "--key", Key(), "--pre-gap", "32", "--post-gap", "32", data}).status,
              0);
    // Content, pre-gap, block and post-gap add up to 1001 + 32 + 354 + 32 = 1419 bytes, where the
    // block's 354 is 338 + 16. The file signed below without gap options comes to 1001 + 354 =
    // 1355.
    EXPECT_EQ(fs::file_size(data), 1001u + 32 + 338 + 16 + 32);

    const std::string plain = File("plain", Content(1001));
    ASSERT_EQ(Qlsign({"sign", "--key", Key(), plain}).status, 0);
    EXPECT_EQ(fs::file_size(plain), 1001u + 338 + 16) << "no post-gap by default";

    const std::string pe = File("pe.dll", MakeExecutable(false, 1001));
    ASSERT_EQ(Qlsign({"sign", "--key", Key(), "--form", "text", pe}).status, 0);
    // An executable must end on a multiple of 8 bytes although no gap was asked for, while the
    // plain data above keeps its odd length of 1355.
    EXPECT_EQ(fs::file_size(pe) % 8, 0u);
    EXPECT_EQ(Qlsign({"verify", data, plain, pe}).status, 0);
}

TEST_F(QlsignTool, SigningThroughALinkSignsItsTargetAndKeepsTheLink) {
    const std::string target = File("target.bin", Content(700));
    const fs::path link = dir_.Path() / "link.bin";
    std::error_code noLinks;
    // The overload with an error code does not throw, so a platform without links leads to a
    // skipped test instead of a failed one.
    fs::create_symlink("target.bin", link, noLinks);
    // Wine has no symbolic links (and Windows gives them to administrators only).
    if (noLinks) GTEST_SKIP() << "no symbolic links here: " << noLinks.message();
    const Outcome run = Qlsign({"sign", "--key", Key(), link.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // Writing a new file over the link's own name would leave a regular file here, and the target
    // unsigned. The link must also keep its relative text, not a resolved path.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "target.bin");
    EXPECT_EQ(Qlsign({"verify", target}).status, 0);
}

// Refused, the file is named with what would sign it: --replace, and in place (where
// --skip-signed goes) --skip-signed, which leaves a file that the key signed as it is.
TEST_F(QlsignTool, ASignedFileIsSignedAgainOnlyWithReplace) {
    const std::string file = File("file.bin", Content(900));
    ASSERT_EQ(Qlsign({"sign", "--key", Key(), "--form", "text", file}).status, 0);
    // Taken after the first signing, so that each refusal can be shown to leave even the existing
    // block untouched.
    const Bytes once = ReadAll(file);

    const std::string out = (dir_.Path() / "out.bin").string();
    const std::string refusal =
        "qlsign: " + file +
        ": the file already carries a QLSign signature block; replace it with --replace";
    // The extra arguments decide which advice is expected: with an output file, keeping the input
    // as it is would not produce that output, so --skip-signed is not offered.
    const struct {
        std::vector<std::string> where;
        std::string err;
    } refusals[] = {
        {{}, refusal + ", or keep it with --skip-signed if this key signed it\n"},
        {{"-o", out}, refusal + "\n"},
    };
    for (const auto& run : refusals) {
        std::vector<std::string> arguments{"sign", "--key", Key()};
        arguments.insert(arguments.end(), run.where.begin(), run.where.end());
        arguments.push_back(file);
        SCOPED_TRACE(run.where.empty() ? "in place" : "-o OUT");
        const Outcome refused = Qlsign(arguments);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, run.err);
        EXPECT_EQ(ReadAll(file), once);
        // Checked in both rounds: the refusal must come without creating the output file, not even
        // an empty one.
        EXPECT_FALSE(fs::exists(out));
    }

    const Outcome replaced = Qlsign({"sign", "--key", Key(), file, "--replace"});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    // The result equals a fresh binary signing of the original 900 bytes, so the old block is gone
    // completely and not signed over as content. Comparing bytes works because signing the same
    // content with the same key gives the same result.
    EXPECT_EQ(ReadAll(file), Sign(Content(900))) << "the text block gave way to a binary one";
}

TEST_F(QlsignTool, OutputDashWritesTheSignedFileToStdout) {
    const std::string file = File("file.bin", Content(900));
    const Outcome run = Qlsign({"sign", "--key", Key(), "-o", "-", file});
    EXPECT_EQ(run.status, 0) << run.err;
    // Standard output must be the signed file and nothing else; one message mixed into it would
    // break the comparison. The input keeps its unsigned content.
    EXPECT_EQ(AsBytes(run.out), Sign(Content(900)));
    EXPECT_EQ(ReadAll(file), Content(900));
    EXPECT_FALSE(fs::exists(dir_.Path() / "-"));
}

TEST_F(QlsignTool, RefusesWhatItCannotSignAndLeavesNoFileBehind) {
    Bytes pe = MakeExecutable(false);
    // Gives the executable a certificate table: the directory entry holds the table's offset and,
    // four bytes on, its size. The offset is the length before the 16 bytes are appended, so it
    // has to be stored before the resize.
    PutU32(pe, CertificateEntryOffset(false), static_cast<std::uint32_t>(pe.size()));
    PutU32(pe, CertificateEntryOffset(false) + 4, 16);
    pe.resize(pe.size() + 16, 0);
    const std::string authenticode = File("authenticode.dll", pe);
    const std::string out = (dir_.Path() / "out.dll").string();

    const Outcome run = Qlsign({"sign", "--key", Key(), "--output", out, authenticode});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("qlsign: " + authenticode + ": ", 0), 0u) << run.err;
    // The message must say what stands in the way, not just that signing failed; the wording
    // around it is left open.
    EXPECT_NE(run.err.find("certificate table"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(ReadAll(authenticode), pe);

    // A file that is not there and a folder fail as files do, with status 1.
    EXPECT_EQ(Qlsign({"sign", "--key", Key(), (dir_.Path() / "absent").string()}).status, 1);
    EXPECT_EQ(Qlsign({"sign", "--key", Key(), dir_.Path().string()}).status, 1);
    std::vector<std::string> left;
    // Lists the directory after all three failures: just the input may remain, with neither an
    // output nor a temporary file beside it. The key does not show because it lives in `keyDir_`.
    for (const auto& entry : fs::directory_iterator(dir_.Path()))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, (std::vector<std::string>{"authenticode.dll"}));
}

TEST_F(QlsignTool, InspectShowsTheBlock) {
    // Text form and a pre-gap of 4 differ from the defaults, so the report must take these values
    // from the block to show them.
    QLSign::SignOptions options;
    options.form = QLSign::BlockForm::Text;
    options.preGap = 4;
    const std::string file = File("file", Sign(MakeExecutable(true), options));
    const Outcome run = Qlsign({"inspect", file});
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* expected :
         {"preGap         4\n", "entryCount     1\n", "formLetter     'T'\n",
          "endMarker      62F3AB0132FQLCSE\n",
          "#0  kind 3  tag 3  dataOffset 101  tag 3  dataLength 256 bytes  letter 'P'",
          "header checksum", "certificate-table directory entry", "signature block with its gaps",
          "payload (opened with the built-in key, SHA-256 ",
          "verification with the built-in key: verified"}) {
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
    }
    // A certificate table over nearly the whole file excludes more bytes than the file has:
    // no signed length is given for it, let alone one wrapped below zero.
    Bytes overlapping = Sign(MakeExecutable(false));
    // The table is said to start at byte 1 and to run to the end of the file, size - 1 bytes, so
    // it covers the other excluded places, the block among them. Those would be taken off twice if
    // the lengths were simply subtracted.
    PutU32(overlapping, CertificateEntryOffset(false), 1);
    PutU32(overlapping, CertificateEntryOffset(false) + 4,
           static_cast<std::uint32_t>(overlapping.size() - 1));
    const Outcome refused = Qlsign({"inspect", File("overlapping", overlapping)});
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.out.find("(not acceptable: the signature block or the signature is "
                               "malformed: excluded ranges overlap (QLSign error code 8))"),
              std::string::npos)
        << refused.out;
    // The words must be missing altogether; the report still goes on to the verdict, which is
    // checked last.
    EXPECT_EQ(refused.out.find("signed length"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("verification with the built-in key: not verified: "),
              std::string::npos)
        << refused.out;
}

}  // namespace
