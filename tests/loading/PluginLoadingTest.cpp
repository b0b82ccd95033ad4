#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Exception.h"
#include "PluginHost.h"
#include "ProcessFiles.h"
#include "ProductServices.h"
#include "RunCommand.h"
#include "TempDirectory.h"

namespace {

namespace fs = std::filesystem;

void Alter(const fs::path& file) {
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekg(4096);
    const char byte = static_cast<char>(stream.get());
    stream.seekp(4096);
    stream.put(static_cast<char>(byte ^ 0x5a));
}

// The built plug-in with its signed companions in a directory of its own. The product utility
// library is hard-linked: it is the file this test program links, so plug-in and host share
// its one copy and its service registry. Altered companions are copies.
class PluginLoadingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path built = fs::path(PLUGIN_PATH).parent_path();
        fs::copy_file(PLUGIN_PATH, scratch / "libScannerPlugin.so");
        for (const char* name : {"libQuellonProductUtilities.so", "libQuellonSystemUtilities.so"}) {
            fs::create_hard_link(built / name, scratch / name);
        }
        fs::create_directories(scratch / "product");
        std::ofstream(scratch / "product" / "texts.json") << R"({"#FN_SCANNERMAIN": "absent"})";
        std::ofstream(scratch / "product" / "profiles.json") << "[]";
        Host::RegisterProductServices((scratch / "product").wstring());
    }

    // Back to the signed set and the empty product of SetUp.
    void SetUpFreshProduct() {
        const fs::path built = fs::path(PLUGIN_PATH).parent_path();
        for (const char* name : {"libQuellonProductUtilities.so", "libQuellonSystemUtilities.so"}) {
            fs::remove(scratch / name);
            fs::create_hard_link(built / name, scratch / name);
        }
        std::ofstream(scratch / "product" / "profiles.json") << "[]";
    }

    void UseAlteredCopy(const char* name) {
        fs::remove(scratch / name);
        fs::copy_file(fs::path(PLUGIN_PATH).parent_path() / name, scratch / name);
        Alter(scratch / name);
    }

    // The plug-in loads the system utility library from a sealed copy of its file.
    bool SystemLibraryLoaded() {
        return TestSupport::MapsMemoryCopyOf(scratch / "libQuellonSystemUtilities.so");
    }

    Host::Outcome Deliver(Host::PluginHost& host, const wchar_t* command) {
        return host.Deliver(Host::HostMessage::Request(command));
    }

    TestSupport::TempDirectory scratch{LOADING_SCRATCH_DIR};
};

TEST_F(PluginLoadingTest, SignedSetLoadsOnFirstUseAndIsGivenBackAtUnload) {
    auto library =
        std::make_unique<Host::PluginLibrary>((scratch / "libScannerPlugin.so").string());
    EXPECT_FALSE(SystemLibraryLoaded());
    std::wstring log;
    auto host = std::make_unique<Host::PluginHost>(
        library->EntryPoint(), [&](int, const std::wstring& line) { log += line; });

    const Host::Outcome list = Deliver(*host, L"scanner.getprofilelist");
    ASSERT_EQ(list.replies.size(), 1u);
    EXPECT_TRUE(list.replies[0]->Success());

    const Host::Outcome scan = Deliver(*host, L"scanner.startscan");
    ASSERT_EQ(scan.replies.size(), 1u);  // refused: the product has no scanner program
    EXPECT_FALSE(scan.replies[0]->Success());
    EXPECT_TRUE(SystemLibraryLoaded());

    host.reset();
    library.reset();
    EXPECT_FALSE(SystemLibraryLoaded());
}

TEST_F(PluginLoadingTest, AlteredProductLibraryIsRefusedWhenThePluginObjectIsMade) {
    UseAlteredCopy("libQuellonProductUtilities.so");
    Host::PluginLibrary library((scratch / "libScannerPlugin.so").string());
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            Host::PluginHost host(library.EntryPoint());
            FAIL() << "the plug-in object was made";
        } catch (const Quellon::Utilities::Exception& error) {
            const std::wstring message = error.GetFullMessage();
            const std::wstring prefix = L"QLSign check failed with QLSign error code ";
            const std::wstring suffix = L". (File may be corrupted) File: " +
                                        (scratch / "libQuellonProductUtilities.so").wstring();
            ASSERT_GT(message.size(), prefix.size() + suffix.size()) << message.size();
            EXPECT_EQ(message.substr(0, prefix.size()), prefix);
            EXPECT_EQ(message.substr(message.size() - suffix.size()), suffix);
            const std::wstring code =
                message.substr(prefix.size(), message.size() - prefix.size() - suffix.size());
            EXPECT_EQ(code.find_first_not_of(L"0123456789"), std::wstring::npos) << code.size();
            EXPECT_EQ(error.GetErrorCode(), Quellon::Utilities::Exception::kNoCode);
            EXPECT_EQ(error.GetSourceLocation(), L"Source\\LoadQuellonSignedBinary Line:138");
        }
    }
}

TEST_F(PluginLoadingTest, AlteredSystemLibraryTurnsStartScanIntoTheFailureReply) {
    UseAlteredCopy("libQuellonSystemUtilities.so");
    Host::PluginLibrary library((scratch / "libScannerPlugin.so").string());
    std::wstring log;
    Host::PluginHost host(library.EntryPoint(),
                          [&](int, const std::wstring& line) { log += line; });
    const Host::Outcome scan = Deliver(host, L"scanner.startscan");
    ASSERT_EQ(scan.replies.size(), 1u);
    EXPECT_FALSE(scan.replies[0]->Success());
    EXPECT_EQ(scan.replies[0]->GetValue(L"payload.exceptionid"),
              L"statusArea.scanner.cannotLaunchScanException");
    EXPECT_NE(log.find(L"Cannot start scanner. Message: "), std::wstring::npos);
    EXPECT_FALSE(SystemLibraryLoaded());
}

// Whatever fails between the host and the plug-in reaches the host as an exception whose
// what() says what failed: a host that knows only std::exception can still report it.
TEST_F(PluginLoadingTest, EveryFailureThatReachesTheHostSaysWhatFailed) {
    const std::string productLibrary = (scratch / "libQuellonProductUtilities.so").string();
    struct Case {
        const char* what;
        // Throws what the host met. The plug-in stays loaded until the exception it threw has been
        // read: its code and its copy of the exception's type go with it.
        std::function<void(std::optional<Host::PluginLibrary>&)> fail;
        std::string says;  // the whole of what()
    };
    const auto plugin = (scratch / "libScannerPlugin.so").string();
    const auto rethrow = [](const Host::Outcome& outcome) {
        if (outcome.failure) std::rethrow_exception(outcome.failure);
    };
    const Case cases[] = {
        {"a companion that does not verify",
         [&](std::optional<Host::PluginLibrary>& library) {
             UseAlteredCopy("libQuellonProductUtilities.so");
             library.emplace(plugin);
             Host::PluginHost host(library->EntryPoint());
         },
         // A byte of its signed content altered: the content's digest is not the signed one.
         "QLSign check failed with QLSign error code 9. (File may be corrupted) File: " +
             productLibrary + " [Source\\LoadQuellonSignedBinary Line:138]"},
        {"a companion that is missing",
         [&](std::optional<Host::PluginLibrary>& library) {
             fs::remove(productLibrary);
             library.emplace(plugin);
             Host::PluginHost host(library->EntryPoint());
         },
         "Could not lock the binary before secure loading. File: " + productLibrary +
             " (ErrorCode: 2) [Source\\LoadQuellonSignedBinary Line:97]"},
        {"a plug-in that is missing",
         [&](std::optional<Host::PluginLibrary>& library) {
             library.emplace((scratch / "absent.so").string());
         },
         "cannot load plug-in " + (scratch / "absent.so").string() + ": " +
             (scratch / "absent.so").string() +
             ": cannot open shared object file: No such file or directory"},
        {"a command that nobody handles",
         [&](std::optional<Host::PluginLibrary>& library) {
             library.emplace(plugin);
             Host::PluginHost host(library->EntryPoint());
             rethrow(Deliver(host, L"scanner.unknown"));
         },
         "no handler registered for command \"scanner.unknown\""},
        {"a request after the release",
         [&](std::optional<Host::PluginLibrary>& library) {
             library.emplace(plugin);
             Host::PluginHost host(library->EntryPoint());
             host.ReleasePlugin();
             rethrow(Deliver(host, L"scanner.getprofilelist"));
         },
         "the plug-in object has been released"},
        {"a profile store that does not parse",
         [&](std::optional<Host::PluginLibrary>& library) {
             std::ofstream(scratch / "product" / "profiles.json") << "[{";
             library.emplace(plugin);
             Host::PluginHost host(library->EntryPoint());
             rethrow(Deliver(host, L"scanner.getprofilelist"));
         },
         // An object begun on line 1 and the text ended.
         (scratch / "product" / "profiles.json").string() + ":1: unexpected end of data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetUpFreshProduct();
        std::string said;
        std::optional<Host::PluginLibrary> library;
        try {
            c.fail(library);
        } catch (const std::exception& error) {
            said = error.what();
        }
        EXPECT_EQ(said, c.says);
    }
}

using MbhostRun = TestSupport::CommandResult;

// For the shell: the scratch directory's name holds a blank.
std::string Quote(const std::filesystem::path& path) {
    return "'" + path.string() + "'";
}

MbhostRun Mbhost(const std::string& arguments) {
    return TestSupport::RunCommand(std::string(MBHOST_PATH) + " " + arguments + " 2>&1");
}

TEST_F(PluginLoadingTest, MbhostReportsARefusedProductLibraryWithItsLocation) {
    UseAlteredCopy("libQuellonProductUtilities.so");
    const MbhostRun run =
        Mbhost("--plugin " + Quote(scratch / "libScannerPlugin.so") + " --product-dir " +
               Quote(scratch / "product") + " scanner.getprofilelist");
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find("mbhost: QLSign check failed with QLSign error code "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find(". (File may be corrupted) File: " +
                           (scratch / "libQuellonProductUtilities.so").string() +
                           " [Source\\LoadQuellonSignedBinary Line:138]"),
              std::string::npos)
        << run.out;
}

// The usual deployment: the UI's host runs as the signed-in user, the companions belong to root.
// Such a host may not take a lease on the product utility library that it maps, so whether a
// writer from before holds that file open cannot be told: the load goes ahead, and the host's
// log says so at level 2 beside the product's own lines. An immutable file on ext4 can have no
// writer at all, and then there is nothing to say.
TEST_F(PluginLoadingTest, AHostThatMayNotLeaseItsMappedCompanionSaysSoInItsLog) {
    if (::geteuid() != 0) GTEST_SKIP() << "running the host as another user needs root";
    // A copy of its own, which the host maps in place of the built one.
    const fs::path library = scratch / "libQuellonProductUtilities.so";
    fs::remove(library);
    fs::copy_file(fs::path(PLUGIN_PATH).parent_path() / library.filename(), library);
    const std::string command = "LD_LIBRARY_PATH=" + Quote(scratch.Path()) +
                                " setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                MBHOST_PATH + " --plugin " +
                                Quote(scratch / "libScannerPlugin.so") + " --product-dir " +
                                Quote(scratch / "product") + " scanner.getprofilelist 2>&1";
    const std::string notice =
        "log[2]: " + library.string() +
        " could not be checked for writers held open from before: no lease may be taken on it "
        "by this process, which is neither its owner nor holds CAP_LEASE";

    const MbhostRun user = TestSupport::RunCommand(command);
    EXPECT_EQ(user.status, 0) << user.out;
    EXPECT_NE(user.out.find(notice), std::string::npos) << user.out;

    const int file = ::open(library.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    int flags = 0;
    if (::ioctl(file, FS_IOC_GETFLAGS, &flags) != 0) {
        ::close(file);
        GTEST_SKIP() << "this file system keeps no immutable attribute";
    }
    const int immutable = flags | FS_IMMUTABLE_FL;
    ASSERT_EQ(::ioctl(file, FS_IOC_SETFLAGS, &immutable), 0) << std::strerror(errno);
    const MbhostRun sealed = TestSupport::RunCommand(command);
    ASSERT_EQ(::ioctl(file, FS_IOC_SETFLAGS, &flags), 0) << std::strerror(errno);
    ::close(file);
    EXPECT_EQ(sealed.status, 0) << sealed.out;
    EXPECT_EQ(sealed.out.find("could not be checked for writers"), std::string::npos) << sealed.out;
}

// A plug-in loaded by a relative path still finds its companions next to its own file.
TEST_F(PluginLoadingTest, MbhostWithARelativePluginPathAnswers) {
    const fs::path relative = fs::relative(scratch / "libScannerPlugin.so");
    const MbhostRun run = Mbhost("--plugin " + Quote(relative) + " --product-dir " +
                                 Quote(scratch / "product") + " scanner.getprofilelist");
    EXPECT_EQ(run.status, 0) << run.out;
}

}  // namespace
