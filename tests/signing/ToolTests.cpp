// The qlsign command line, as the build and outside checks use it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "RunCommand.h"
#include "TestSupport.h"

namespace {

using namespace QLSignTest;
namespace fs = std::filesystem;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

std::string Quote(const std::string& arg) {
    std::string quoted = "'";
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

class QlsignTool : public testing::Test {
  protected:
    Outcome Qlsign(const std::vector<std::string>& args) {
        std::string command = Quote(QLSIGN_TOOL);
        for (const auto& arg : args) command += " " + Quote(arg);
        const fs::path errFile = dir_.Path() / "stderr.txt";
        command += " 2>" + Quote(errFile.string());
        const TestSupport::CommandResult result = TestSupport::RunCommand(command);
        Outcome run{result.status, result.out, {}};
        std::ifstream err(errFile);
        run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
        return run;
    }

    std::string File(const std::string& name, const Bytes& bytes) {
        return dir_.Write(name, bytes).string();
    }

    std::string Key() const { return QLSIGN_TEST_PRIVATE_KEY; }

    TempDir dir_;
};

TEST_F(QlsignTool, SignThenVerifyRoundTripsInBothForms) {
    const Bytes elf = ReadAll(QLSIGN_TOOL);
    const std::pair<const char*, Bytes> inputs[] = {{"data.bin", Content(70000)},
                                                    {"scanner.elf", elf},
                                                    {"library.dll", MakeExecutable(false, 5001)},
                                                    {"library64.dll", MakeExecutable(true, 5002)}};
    for (const char* form : {"binary", "text"}) {
        for (const auto& [name, bytes] : inputs) {
            const std::string in = File(name, bytes);
            const std::string out = in + "." + form;
            const Outcome sign =
                Qlsign({"sign", "--key", Key(), "--form", form, "--output", out, in});
            ASSERT_EQ(sign.status, 0) << name << ": " << sign.err;
            EXPECT_EQ(ReadAll(in), bytes) << "--output leaves the input alone";
            const Outcome verify = Qlsign({"verify", out});
            EXPECT_EQ(verify.status, 0) << verify.err;
            EXPECT_EQ(verify.out, out + ": verified\n");
            const Outcome withKey = Qlsign({"verify", "--public-key", QLSIGN_TEST_PUBLIC_KEY, out});
            EXPECT_EQ(withKey.status, 0) << withKey.err;
        }
    }
}

TEST_F(QlsignTool, SignedExecutableStillRunsAndKeepsItsMode) {
    const std::string program = File("program", ReadAll(QLSIGN_TOOL));
    ASSERT_EQ(chmod(program.c_str(), 0751), 0);
    ASSERT_EQ(Qlsign({"sign", "--key", Key(), program}).status, 0);
    EXPECT_EQ(fs::status(program).permissions(), static_cast<fs::perms>(0751));
    const TestSupport::CommandResult help = TestSupport::RunCommand(Quote(program) + " --help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("qlsign sign"), std::string::npos);
    EXPECT_EQ(Qlsign({"verify", program}).status, 0);
}

TEST_F(QlsignTool, GapOptionsAndExecutableAlignment) {
    const std::string data = File("data", Content(1001));
    ASSERT_EQ(Qlsign({"sign", "--key", Key(), "--pre-gap", "32", "--post-gap", "32", data}).status,
              0);
    EXPECT_EQ(fs::file_size(data), 1001u + 32 + 338 + 16 + 32);

    const std::string plain = File("plain", Content(1001));
    ASSERT_EQ(Qlsign({"sign", "--key", Key(), plain}).status, 0);
    EXPECT_EQ(fs::file_size(plain), 1001u + 338 + 16) << "no post-gap by default";

    const std::string pe = File("pe.dll", MakeExecutable(false, 1001));
    ASSERT_EQ(Qlsign({"sign", "--key", Key(), "--form", "text", pe}).status, 0);
    EXPECT_EQ(fs::file_size(pe) % 8, 0u);
    EXPECT_EQ(Qlsign({"verify", data, plain, pe}).status, 0);
}

TEST_F(QlsignTool, VerifyReportsEachFile) {
    const std::string good = File("good", Sign(Content(500)));
    const std::string unsigned_ = File("unsigned", Content(500));
    const std::string missing = (dir_.Path() / "missing").string();
    const Outcome run = Qlsign({"verify", good, unsigned_, missing});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, good + ": verified\n" + unsigned_ +
                           ": not verified (QLSign error code 7)\n" + missing +
                           ": not verified (QLSign error code 1)\n");
}

TEST_F(QlsignTool, VerifyWithAnotherPublicKey) {
    const std::string publicPem = File("other-public.pem", [] {
        const std::string pem = OtherKey().PublicPem();
        return Bytes(pem.begin(), pem.end());
    }());
    const std::string privatePem = File("other-private.pem", [] {
        const std::string pem = OtherKey().PrivatePem();
        return Bytes(pem.begin(), pem.end());
    }());
    const std::string file = File("file", Content(500));
    ASSERT_EQ(Qlsign({"sign", "--key", privatePem, file}).status, 0);
    EXPECT_EQ(Qlsign({"verify", "--public-key", publicPem, file}).out, file + ": verified\n");
    EXPECT_EQ(Qlsign({"verify", file}).out, file + ": not verified (QLSign error code 8)\n");
}

TEST_F(QlsignTool, UsageErrorsExitWith2) {
    const std::string file = File("file", Content(500));
    const std::string garbage = File("garbage.pem", Content(300));
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate", file},
        {"sign", file},
        {"sign", "--key", Key()},
        {"sign", "--key", Key(), "--pre-gap", "33", file},
        {"sign", "--key", Key(), "--post-gap", "-1", file},
        {"sign", "--key", Key(), "--post-gap", "4x", file},
        {"sign", "--key", Key(), "--form", "Binary", file},
        {"sign", "--key", Key(), "--bogus", file},
        {"sign", "--key", garbage, file},
        {"sign", "--key", (dir_.Path() / "no-key.pem").string(), file},
        {"sign", "--key", QLSIGN_TEST_PUBLIC_KEY, file},
        {"verify"},
        {"verify", "--public-key"},
        {"verify", "--public-key", garbage, file},
        {"verify", "--public-key", (dir_.Path() / "no-key.pem").string(), file},
        {"inspect"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        const Outcome run = Qlsign(args);
        EXPECT_EQ(run.status, 2) << shown;
        EXPECT_TRUE(run.out.empty()) << shown;
        EXPECT_FALSE(run.err.empty()) << shown;
    }
    EXPECT_EQ(ReadAll(file), Content(500)) << "nothing was signed";
}

TEST_F(QlsignTool, RefusesWhatItCannotSignAndLeavesNoFileBehind) {
    Bytes pe = MakeExecutable(false);
    PutU32(pe, CertificateEntryOffset(false), static_cast<std::uint32_t>(pe.size()));
    PutU32(pe, CertificateEntryOffset(false) + 4, 16);
    pe.resize(pe.size() + 16, 0);
    const std::string authenticode = File("authenticode.dll", pe);
    const std::string out = (dir_.Path() / "out.dll").string();

    const Outcome run = Qlsign({"sign", "--key", Key(), "--output", out, authenticode});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("certificate table"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(ReadAll(authenticode), pe);

    EXPECT_EQ(Qlsign({"sign", "--key", Key(), (dir_.Path() / "absent").string()}).status, 1);
    EXPECT_EQ(Qlsign({"sign", "--key", Key(), dir_.Path().string()}).status, 1);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_.Path()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"authenticode.dll", "stderr.txt"}));
}

TEST_F(QlsignTool, InspectShowsTheBlock) {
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
          "payload (opened with the built-in key)",
          "verification with the built-in key: verified"}) {
        EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
    }
    // A certificate table over nearly the whole file excludes more bytes than the file has:
    // no signed length is given for it, let alone one wrapped below zero.
    Bytes overlapping = Sign(MakeExecutable(false));
    PutU32(overlapping, CertificateEntryOffset(false), 1);
    PutU32(overlapping, CertificateEntryOffset(false) + 4,
           static_cast<std::uint32_t>(overlapping.size() - 1));
    const Outcome refused = Qlsign({"inspect", File("overlapping", overlapping)});
    EXPECT_EQ(refused.status, 0) << refused.err;
    EXPECT_NE(refused.out.find("(not acceptable: QLSign error code 8)"), std::string::npos)
        << refused.out;
    EXPECT_EQ(refused.out.find("signed length"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("verification with the built-in key: not verified (QLSign error "
                               "code 8)"),
              std::string::npos)
        << refused.out;

    const Outcome unsigned_ = Qlsign({"inspect", File("plain", Content(100))});
    EXPECT_EQ(unsigned_.status, 1);
    EXPECT_NE(unsigned_.out.find("QLSign error code 7"), std::string::npos) << unsigned_.out;
}

}  // namespace
