/*
 * Builds small directory trees on disk, changes their modes, owners or links, and checks what
 * Quellon::Linux::UntrustedPlace says about a path together with a descriptor opened on it. An
 * empty result means no fault; otherwise the text starts with the faulty path and gives the reason
 * after it. The objects are real ones under LOADING_SCRATCH_DIR, so the umask, the current
 * directory and the user running the tests all matter. The file must be opened before the question
 * is asked, because the path is judged against that open file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "TempDirectory.h"
#include "TrustedPlace.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// The open follows links, so the descriptor refers to the final file while the path keeps its
// links as written. It is closed only after the answer is back.
std::optional<std::string> Check(const fs::path& path) {
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(file, 0) << path;
    auto fault = Quellon::Linux::UntrustedPlace(path.string(), file);
    ::close(file);
    return fault;
}

// A tree of place/sub/library.so, owned by this user with the usual modes, changed by each case.
TEST(TrustedPlaceTest, RefusesEveryPlaceThatAnotherUserCouldChange) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& place)> change;
        const char* faultPath;  // relative to the tree; null when the place is trusted
        const char* faultDetail;
        bool needsRoot;
        // The path given to Check, relative to the tree; a case that names none opens the library
        // in sub.
        const char* opened = "sub/library.so";
    };
    const auto chmod = [](const fs::path& path, mode_t mode) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    };
    // lchown changes a link itself instead of its target, and a group of -1 leaves the group as it
    // is.
    const auto chown = [](const fs::path& path, uid_t owner) {
        ASSERT_EQ(::lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path;
    };
    const Case cases[] = {
        {"as built", [](const fs::path&) {}, nullptr, nullptr, false},
        {"directory writable by others", [&](const fs::path& p) { chmod(p / "sub", 0757); }, "sub",
         "mode 0757", false},
        {"directory writable by its group", [&](const fs::path& p) { chmod(p / "sub", 0775); },
         "sub", "mode 0775", false},
        {"file writable by others",
         [&](const fs::path& p) { chmod(p / "sub" / "library.so", 0646); }, "sub/library.so",
         "mode 0646", false},
        {"file of another user",
         [&](const fs::path& p) { chown(p / "sub" / "library.so", kNobody); }, "sub/library.so",
         "owner uid 65534", true},
        {"directory of another user", [&](const fs::path& p) { chown(p / "sub", kNobody); }, "sub",
         "owner uid 65534", true},
        {"sticky shared directory, own entry", [&](const fs::path& p) { chmod(p / "sub", 01777); },
         nullptr, nullptr, false},
        {"sticky shared directory, another user's entry",
         [&](const fs::path& p) {
             // In a sticky directory only an entry's owner, the directory's owner or root may
             // rename or remove the entry. The fault is therefore expected on sub, although the
             // library is what changed hands.
             chmod(p / "sub", 01777);
             chown(p / "sub" / "library.so", kNobody);
         },
         "sub", "mode 1777", true},
        {"reached through a link in a shared directory",
         [&](const fs::path& p) {
             // The link target is resolved from the directory that holds the link, so shared/link
             // leads to place/sub. Both sub and the library keep their usual modes; only the
             // directory holding the link is at fault.
             fs::create_directory(p / "shared");
             fs::create_directory_symlink("../sub", p / "shared" / "link");
             chmod(p / "shared", 0777);
         },
         "shared", "mode 0777", false, "shared/link/library.so"},
        {"link to a file in a shared directory",
         [&](const fs::path& p) {
             // The opened path never mentions shared, so the fault is found only by following the
             // final link.
             fs::create_directory(p / "shared");
             fs::rename(p / "sub" / "library.so", p / "shared" / "library.so");
             fs::create_symlink("../shared/library.so", p / "sub" / "library.so");
             chmod(p / "shared", 0777);
         },
         "shared", "mode 0777", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Giving a file to another user needs privilege, so these cases are passed over silently
        // for ordinary users.
        if (c.needsRoot && ::geteuid() != 0) continue;
        TestSupport::TempDirectory scratch{LOADING_SCRATCH_DIR};
        const fs::path place = scratch / "place";
        fs::create_directories(place / "sub");
        std::ofstream(place / "sub" / "library.so") << "bytes";
        // Creation modes depend on the umask: with 0002 a new directory gets 0775, which would
        // itself be a fault.
        chmod(place / "sub", 0755);
        chmod(place / "sub" / "library.so", 0644);
        c.change(place);

        const auto fault = Check(place / c.opened);
        if (c.faultPath == nullptr) {
            EXPECT_EQ(fault, std::nullopt) << *fault;
        } else {
            ASSERT_NE(fault, std::nullopt);
            // A search limited to position 0 is a prefix test. The " (" ends the path, so an
            // expected sub does not match a report on sub/library.so.
            EXPECT_EQ(fault->rfind((place / c.faultPath).string() + " (", 0), 0u) << *fault;
            EXPECT_NE(fault->find(c.faultDetail), std::string::npos) << *fault;
            EXPECT_NE(fault->find("can be changed by a user other than root"), std::string::npos);
        }
        chmod(place / "sub", 0755);  // lets the scratch directory go
    }
}

TEST(TrustedPlaceTest, RefusesAFileRenamedOverThePathAfterItWasOpened) {
    TestSupport::TempDirectory scratch{LOADING_SCRATCH_DIR};
    std::ofstream(scratch / "library.so") << "first";
    std::ofstream(scratch / "other.so") << "second";
    const int file = ::open((scratch / "library.so").c_str(), O_RDONLY | O_CLOEXEC);
    // The rename points the path at the second file, while the descriptor still holds the first.
    fs::rename(scratch / "other.so", scratch / "library.so");
    const auto fault = Quellon::Linux::UntrustedPlace((scratch / "library.so").string(), file);
    ::close(file);
    ASSERT_NE(fault, std::nullopt);
    EXPECT_NE(fault->find("was replaced"), std::string::npos) << *fault;
}

TEST(TrustedPlaceTest, RelativePathsAreCheckedFromTheRoot) {
    TestSupport::TempDirectory scratch{LOADING_SCRATCH_DIR};
    fs::create_directories(scratch / "shared");
    std::ofstream(scratch / "shared" / "library.so") << "bytes";
    ::chmod((scratch / "shared").c_str(), 0777);
    const fs::path before = fs::current_path();
    fs::current_path(scratch / "shared");
    const auto fault = Check("library.so");
    // The current directory belongs to the whole process, so it is restored before an assertion
    // can leave the test.
    fs::current_path(before);
    ::chmod((scratch / "shared").c_str(), 0755);
    ASSERT_NE(fault, std::nullopt);
    EXPECT_EQ(fault->rfind((scratch / "shared").string() + " (", 0), 0u) << *fault;
}

}  // namespace
