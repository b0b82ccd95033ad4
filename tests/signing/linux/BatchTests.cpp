// Batches of sign as a release engineer runs them again and again: a batch that stopped is
// resumed with --skip-signed, it ends with a count of what it did, and an interrupted --json
// report holds whole lines and says on standard error how far it got.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RunProgram.h"
#include "TestSupport.h"

namespace {

using namespace QLSignTest;
namespace fs = std::filesystem;

class QlsignBatch : public testing::Test {
  protected:
    void SetUp() override {
        key_ = dir_.Write("key.pem", ReadAll(QLSIGN_TEST_PRIVATE_KEY));
        fs::permissions(key_, fs::perms::owner_read | fs::perms::owner_write);
    }

    TestSupport::ProgramResult Sign(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"sign", "-k", key_.string()});
        return TestSupport::RunProgram(QLSIGN_TOOL, arguments);
    }

    TestSupport::TempDirectory dir_;
    fs::path key_;
};

// A tree of 30 files whose first 10 a batch signed before it stopped, and one of them signed
// since with another key: --skip-signed signs the rest, leaves the 10 as they are, and still
// refuses the other key's signature; with --replace that one is signed again too.
TEST_F(QlsignBatch, AStoppedBatchIsResumedWithSkipSigned) {
    const fs::path tree = dir_.Path() / "tree";
    std::vector<fs::path> files;
    for (int i = 0; i < 30; ++i) {
        const std::string name = (i < 10 ? "a" : "b") + std::to_string(100 + i) + ".bin";
        files.push_back(dir_.Write(fs::path("tree") / name, Content(3000, i)));
    }
    fs::create_symlink(files[0], tree / "link.bin");
    std::vector<std::string> firstTen(files.begin(), files.begin() + 10);
    ASSERT_EQ(Sign(firstTen).status, 0);
    std::vector<Bytes> before;
    for (int i = 0; i < 10; ++i) before.push_back(ReadAll(files[i]));
    const fs::path other = dir_.Write(fs::path("tree") / "b200.bin",
                                      QLSign::SignImage(Content(3000, 99), OtherKey(), {}));
    const Bytes otherBefore = ReadAll(other);

    const auto resumed = Sign({"--skip-signed", "-r", tree.string()});
    EXPECT_EQ(resumed.status, 1) << resumed.err;
    EXPECT_EQ(resumed.err, "qlsign: " + other.string() +
                               ": the file already carries a QLSign signature block; replace it "
                               "with --replace\n"
                               "qlsign: 20 signed, 1 failed, 11 skipped (10 already signed, 1 "
                               "symbolic link)\n");
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ReadAll(files[i]), before[i]) << files[i];
    for (const fs::path& file : files) EXPECT_EQ(VerifyFileCode(file), 0) << file;
    EXPECT_EQ(ReadAll(other), otherBefore);

    const auto replaced = Sign({"--skip-signed", "--replace", "--json", "-r", tree.string()});
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(replaced.err,
              "qlsign: 1 signed, 0 failed, 31 skipped (30 already signed, 1 "
              "symbolic link)\n");
    EXPECT_NE(replaced.out.find("{\"path\":\"" + files[0].string() +
                                "\",\"signed\":true,\"reason\":\"already signed\"}\n"),
              std::string::npos)
        << replaced.out;
    EXPECT_NE(replaced.out.find("{\"path\":\"" + other.string() +
                                "\",\"signed\":true,\"reason\":\"\"}\n"),
              std::string::npos)
        << replaced.out;
    EXPECT_EQ(VerifyFileCode(other), 0);

    // One file is no batch: no closing line. --progress draws files done of files found.
    EXPECT_EQ(Sign({"--skip-signed", files[0].string()}).err, "");
    const auto shown = Sign({"--skip-signed", "--progress", files[0].string(), files[1].string()});
    EXPECT_NE(shown.err.find("\rqlsign: 2 of 2 files"), std::string::npos) << shown.err;
    EXPECT_EQ(Sign({"--skip-signed", files[0].string(), files[1].string()}).err,
              "qlsign: 0 signed, 0 failed, 2 skipped (already signed)\n")
        << "progress only on a terminal or when asked for";
    EXPECT_EQ(
        Sign({"--skip-signed", "-o", (dir_.Path() / "out").string(), files[0].string()}).status, 2);
}

// qlsign sign --json over 200 files, interrupted by SIGINT once its first lines are out: what
// reached standard output is whole lines, one JSON object each, and the last line on standard
// error says how far the batch got. The lines are long, so that a report written in blocks
// would have been cut inside one.
TEST_F(QlsignBatch, AnInterruptedJsonReportHoldsWholeLinesAndSaysHowFarItGot) {
    const fs::path tree = dir_.Path() / "tree";
    const std::string longName(180, 'n');
    for (int i = 0; i < 200; ++i) {
        dir_.Write(fs::path("tree") / (std::to_string(1000 + i) + longName), Content(20000, i));
    }
    const fs::path errors = dir_.Path() / "errors";
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err, 2) < 0) ::_exit(127);
        const std::string keyText = key_.string();
        const std::string treeText = tree.string();
        const char* argv[] = {QLSIGN_TOOL, "sign",           "-k",   keyText.c_str(), "--json",
                              "-r",        treeText.c_str(), nullptr};
        ::execv(QLSIGN_TOOL, const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string report;
    bool interrupted = false;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        if (!interrupted && std::count(report.begin(), report.end(), '\n') >= 3) {
            ASSERT_EQ(::kill(pid, SIGINT), 0);
            interrupted = true;
        }
        pollfd ready{out[0], POLLIN, 0};
        if (::poll(&ready, 1, 100) < 0) break;
        char buffer[4096];
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got == 0) break;
        if (got > 0) report.append(buffer, static_cast<std::size_t>(got));
        if (std::chrono::steady_clock::now() > giveUp) {
            ::kill(pid, SIGKILL);
            ADD_FAILURE() << "no three whole lines within 60 s:\n" << report;
            break;
        }
    }
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(interrupted);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)
        << "the batch ended before the interruption reached it (status " << status << ")";

    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.back(), '\n') << "the report ends inside a line";
    std::istringstream lines(report);
    std::size_t count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        EXPECT_TRUE(line.starts_with("{\"path\":\"" + tree.string() + "/1") &&
                    line.ends_with(longName + "\",\"signed\":true,\"reason\":\"\"}"))
            << "line " << count + 1 << ": " << line;
    }
    EXPECT_GE(count, 3u);
    EXPECT_LT(count, 200u);
    const Bytes said = ReadAll(errors);
    const std::string text(said.begin(), said.end());
    // Between two files it says only how far it got; during one, also which.
    const std::size_t at = text.rfind("qlsign: interrupted");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string last = text.substr(at);
    EXPECT_TRUE(last.starts_with("qlsign: interrupted, after ") ||
                last.starts_with("qlsign: interrupted while signing " + tree.string() + "/"))
        << last;
    const std::string done = std::to_string(count) + " of 200 files: " + std::to_string(count) +
                             " signed, 0 failed, 0 skipped\n";
    EXPECT_TRUE(last.ends_with(", after " + done)) << last;
}

// A batch in place digests its files together; each signed file must be exactly what signing
// it alone writes, whatever its length against the blocks, the head and the lanes' reads, and an
// executable's excluded fields copied but not digested.
TEST_F(QlsignBatch, FilesSignedTogetherAreWhatSigningEachAloneWrites) {
    std::vector<Bytes> contents;
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{4095},
          std::size_t{4096}, std::size_t{4097}, std::size_t{65535}, std::size_t{65536},
          std::size_t{65537}, std::size_t{262143}, std::size_t{262144}, std::size_t{262145},
          std::size_t{3 << 20}, std::size_t{(5 << 20) + 3}}) {
        contents.push_back(Content(size, static_cast<std::uint32_t>(size)));
    }
    contents.push_back(MakeExecutable(false, 300000));
    contents.push_back(MakeExecutable(true, 70000));
    contents.push_back(MakeExecutable(true, 100));
    // More files than one group, so that a second group starts on the lanes.
    for (std::size_t i = 0; i < 20; ++i) contents.push_back(Content(40000 + 977 * i, 50 + i));
    std::vector<std::string> names;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        names.push_back(dir_.Write("f" + std::to_string(i), contents[i]).string());
    }
    const auto signedTogether = Sign(names);
    ASSERT_EQ(signedTogether.status, 0) << signedTogether.err;
    EXPECT_EQ(signedTogether.err,
              "qlsign: " + std::to_string(names.size()) + " signed, 0 failed, 0 skipped\n");
    for (std::size_t i = 0; i < contents.size(); ++i) {
        EXPECT_EQ(ReadAll(names[i]), QLSignTest::Sign(contents[i]))
            << names[i] << " of " << contents[i].size() << " bytes";
        EXPECT_EQ(VerifyFileCode(names[i]), 0) << names[i];
    }
}

// Each failure of a batch names its file, in the order given, and the others are signed.
TEST_F(QlsignBatch, EachFailureOfABatchNamesItsFile) {
    const std::string first = dir_.Write("first", Content(70000, 1)).string();
    const std::string missing = (dir_.Path() / "missing").string();
    Bytes broken = MakeExecutable(false, 5000);
    broken.resize(70);  // "MZ" and a header offset past the end
    const std::string damaged = dir_.Write("damaged", broken).string();
    const std::string carries =
        dir_.Write("carries", QLSign::SignImage(Content(90000, 2), OtherKey(), {})).string();
    const std::string linked = dir_.Write("linked", Content(80000, 3)).string();
    fs::create_hard_link(linked, dir_.Path() / "linked-too");
    const std::string last = dir_.Write("last", Content(300000, 4)).string();
    const Bytes carriesBefore = ReadAll(carries);

    const auto result = Sign({first, missing, damaged, carries, linked, last});
    EXPECT_EQ(result.status, 1);
    // Each says what signing it alone says, the failed files being as they were.
    std::string alone;
    for (const std::string& file : {missing, damaged, carries, linked}) {
        const auto one = Sign({file});
        EXPECT_EQ(one.status, 1) << file;
        EXPECT_NE(one.err.find("qlsign: " + file), std::string::npos) << one.err;
        alone += one.err;
    }
    EXPECT_EQ(result.err, alone + "qlsign: 2 signed, 4 failed, 0 skipped\n");
    EXPECT_EQ(VerifyFileCode(first), 0);
    EXPECT_EQ(VerifyFileCode(last), 0);
    EXPECT_EQ(ReadAll(carries), carriesBefore);
    EXPECT_EQ(ReadAll(linked), Content(80000, 3));
}

// A file written to while the batch reads it: its signed output holds exactly the bytes that
// the signature vouches for, whatever mixture of old and new it read.
TEST_F(QlsignBatch, AFileChangingWhileTheBatchReadsItIsSignedAsRead) {
    const std::string changing = dir_.Write("changing", Content(24 << 20, 7)).string();
    const std::string other = dir_.Write("other", Content(4 << 20, 8)).string();
    const int fd = ::open(changing.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::uint8_t value = 0;
        std::vector<std::uint8_t> block(4096);
        for (std::uint64_t i = 0; !stop.load(); ++i) {
            std::fill(block.begin(), block.end(), ++value);
            const auto offset = static_cast<off_t>((i * 7919 * 4096) % (24u << 20));
            if (::pwrite(fd, block.data(), block.size(), offset) < 0) break;
        }
    });
    const auto result = Sign({changing, other});
    stop.store(true);
    writer.join();
    ::close(fd);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(VerifyFileCode(changing), 0);
    EXPECT_EQ(VerifyFileCode(other), 0);
}

}  // namespace
