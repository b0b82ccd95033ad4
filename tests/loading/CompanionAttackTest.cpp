// Attacks on the companion libraries of the real plug-in, by someone who can write their files or
// their directory: whatever is written, the modified code never runs, and the genuine library
// keeps working.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "PluginHost.h"
#include "PluginLibrary.h"
#include "ProcessFiles.h"
#include "ProductServices.h"
#include "RunCommand.h"
#include "TempDirectory.h"

namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `bytes` over the file's own inode, as a writer that asks for no lock would.
void RewriteInPlace(const fs::path& file, const std::string& bytes) {
    const int out = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(out, 0) << file;
    ASSERT_EQ(::write(out, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(out);
}

// The plug-in with its companions in a directory of their own; the system utility library is a
// copy, which the attacks rewrite. The product utility library is the file this program links
// (hard-linked), so plug-in and host share its copy and its registry. The product's scanner is
// a signed program, so that a start-scan succeeds only when the system library works.
class CompanionAttackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const fs::path built = fs::path(PLUGIN_PATH).parent_path();
        fs::copy_file(PLUGIN_PATH, scratch / "libScannerPlugin.so");
        fs::create_hard_link(built / "libQuellonProductUtilities.so",
                             scratch / "libQuellonProductUtilities.so");
        fs::copy_file(built / "libQuellonSystemUtilities.so", systemLibrary);
        genuine = Contents(systemLibrary);
        modified = Contents(TAMPERED_SYSTEM_UTILITIES_PATH);
        fs::create_directories(scratch / "product");
        fs::copy_file(SIGNED_SCANNER_PATH, scratch / "product" / "scanner");
        std::ofstream(scratch / "product" / "texts.json") << R"({"#FN_SCANNERMAIN": "scanner"})";
        std::ofstream(scratch / "product" / "profiles.json") << "[]";
        Host::RegisterProductServices((scratch / "product").wstring());
        ::setenv("QUELLON_TAMPERED_CODE_MARKER", marker.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("QUELLON_TAMPERED_CODE_MARKER"); }

    bool StartScan(Host::PluginHost& host) {
        const auto outcome = host.Deliver(Host::HostMessage::Request(L"scanner.startscan"));
        return outcome.replies.size() == 1 && outcome.replies[0]->Success();
    }
    bool ModifiedCodeRan() const { return fs::exists(marker); }

    TestSupport::TempDirectory scratch{LOADING_SCRATCH_DIR};
    const fs::path systemLibrary = scratch / "libQuellonSystemUtilities.so";
    const fs::path marker = scratch / "modified code ran";
    std::string genuine, modified;
};

TEST_F(CompanionAttackTest, TheModifiedLibraryWouldRunIfItWereLoaded) {
    // The marker works: loading the modified library as such leaves it.
    void* direct = ::dlopen(TAMPERED_SYSTEM_UTILITIES_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(direct, nullptr) << ::dlerror();
    EXPECT_TRUE(ModifiedCodeRan());
    ::dlclose(direct);
}

// A host that lives on: the library is rewritten after its load; the requests that follow still
// run the genuine code, and a new load of the rewritten file is refused.
TEST_F(CompanionAttackTest, ALibraryRewrittenAfterItsLoadKeepsRunningTheGenuineCode) {
    auto library =
        std::make_unique<Host::PluginLibrary>((scratch / "libScannerPlugin.so").string());
    auto host = std::make_unique<Host::PluginHost>(library->EntryPoint());
    ASSERT_TRUE(StartScan(*host));
    RewriteInPlace(systemLibrary, modified);
    for (int request = 0; request < 3; ++request) EXPECT_TRUE(StartScan(*host));
    EXPECT_FALSE(ModifiedCodeRan());

    host.reset();
    library.reset();
    EXPECT_FALSE(TestSupport::MapsMemoryCopyOf(systemLibrary));
    library = std::make_unique<Host::PluginLibrary>((scratch / "libScannerPlugin.so").string());
    host = std::make_unique<Host::PluginHost>(library->EntryPoint());
    EXPECT_FALSE(StartScan(*host));  // the rewritten file is refused
    EXPECT_FALSE(ModifiedCodeRan());
    RewriteInPlace(systemLibrary, genuine);
    EXPECT_TRUE(StartScan(*host));  // and the next call tries again
}

// A writer flips the library's file between the signed bytes and the modified ones, blind to
// when the plug-in loads it, while the plug-in is loaded, used and unloaded again and again.
TEST_F(CompanionAttackTest, BlindFlipsBetweenTheSignedAndAModifiedLibraryNeverRunTheModifiedCode) {
    constexpr int kFlips = 200;
    std::atomic<bool> flipping{true};
    std::thread writer([&] {
        for (int flip = 0; flip < kFlips; ++flip) {
            RewriteInPlace(systemLibrary, flip % 2 == 0 ? modified : genuine);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        RewriteInPlace(systemLibrary, genuine);
        flipping.store(false);
    });
    int loads = 0, started = 0;
    while (flipping.load()) {
        Host::PluginLibrary library((scratch / "libScannerPlugin.so").string());
        Host::PluginHost host(library.EntryPoint());
        if (StartScan(host)) ++started;
        ++loads;
    }
    writer.join();
    EXPECT_FALSE(ModifiedCodeRan());
    std::printf("%d flips: %d loads of the plug-in, %d started the scanner\n", kFlips, loads,
                started);
    Host::PluginLibrary library((scratch / "libScannerPlugin.so").string());
    Host::PluginHost host(library.EntryPoint());
    EXPECT_TRUE(StartScan(host));
}

// Any reader of a companion could hold an exclusive lock on it; the plug-in takes no lock, so
// it neither waits nor fails.
TEST_F(CompanionAttackTest, AnotherProcessHoldingExclusiveLocksDoesNotStopThePlugin) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        char locked = 'y';
        for (const fs::path& file : {scratch / "libQuellonProductUtilities.so", systemLibrary}) {
            const int open = ::open(file.c_str(), O_RDONLY);
            if (::flock(open, LOCK_EX) != 0) locked = 'n';
        }
        (void)!::write(ready[1], &locked, 1);
        ::pause();
        _exit(0);
    }
    char locked = 0;
    ASSERT_EQ(::read(ready[0], &locked, 1), 1);
    EXPECT_EQ(locked, 'y');
    {
        Host::PluginLibrary library((scratch / "libScannerPlugin.so").string());
        Host::PluginHost host(library.EntryPoint());
        EXPECT_TRUE(StartScan(host));
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

// Someone other than root and this user can change the companions' directory: the one who could
// plant there a copy of another validly signed file, or rewrite the one in use. The plug-in
// object is refused, and the reason names the directory with its owner and mode.
TEST_F(CompanionAttackTest, ACompanionInAPlaceOthersCanChangeIsRefusedWithTheReason) {
    constexpr uid_t kNobody = 65534;
    struct Case {
        const char* what;
        std::function<bool(const fs::path& directory)> attack;  // false: cannot be staged here
        std::string fault;
    };
    const Case cases[] = {
        {"a directory that others may write",
         [](const fs::path& directory) { return ::chmod(directory.c_str(), 0757) == 0; },
         "(owner uid " + std::to_string(::geteuid()) + ", mode 0757)"},
        {"a directory of another user, who placed a signed copy there",
         [&](const fs::path& directory) {
             if (::geteuid() != 0 || ::chown(directory.c_str(), kNobody, kNobody) != 0) {
                 return false;
             }
             // As that user: a copy of the signed library, renamed over the one in place.
             const std::string place = directory.string();
             const auto run = TestSupport::RunCommand(
                 "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c 'cp \"" + place +
                 "/libQuellonProductUtilities.so\" \"" + place + "/planted\" && mv -f \"" + place +
                 "/planted\" \"" + place + "/libQuellonProductUtilities.so\"' 2>&1");
             return run.status == 0;
         },
         "(owner uid 65534, mode 0755)"},
    };
    const std::string others = ::geteuid() == 0 ? "" : " or uid " + std::to_string(::geteuid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestSupport::TempDirectory place{LOADING_SCRATCH_DIR};
        const fs::path built = fs::path(PLUGIN_PATH).parent_path();
        fs::copy_file(PLUGIN_PATH, place / "libScannerPlugin.so");
        // The product utility library is the very file that mbhost maps: refused all the same.
        fs::create_hard_link(built / "libQuellonProductUtilities.so",
                             place / "libQuellonProductUtilities.so");
        fs::copy_file(built / "libQuellonSystemUtilities.so",
                      place / "libQuellonSystemUtilities.so");
        if (!c.attack(place.Path())) {
            std::printf("%s: not staged (needs root, and a build tree that user can reach)\n",
                        c.what);
            continue;
        }
        const auto run = TestSupport::RunCommand(
            std::string(MBHOST_PATH) + " --plugin \"" + (place / "libScannerPlugin.so").string() +
            "\" --product-dir \"" + (scratch / "product").string() +
            "\" scanner.getprofilelist 2>&1");
        ::chmod(place.Path().c_str(), 0755);
        EXPECT_EQ(run.status, 2) << run.out;
        EXPECT_NE(run.out.find("mbhost: Could not lock the binary before secure loading. File: " +
                               (place / "libQuellonProductUtilities.so").string() + " (" +
                               place.Path().string() + " " + c.fault +
                               " can be changed by a user other than root" + others +
                               ") (ErrorCode: 13)"),
                  std::string::npos)
            << run.out;
    }
}

}  // namespace
