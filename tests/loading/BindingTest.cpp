#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ProcessFiles.h"
#include "TempDirectory.h"
#include "probe/Probe.h"

namespace {

// A fresh copy of the probe and both fixture libraries in their own directory: new files, so
// each test gets modules of its own, with nothing loaded and every slot on its lazy entry.
class BindingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The copies get fixed names because IsLoaded and the expected error texts are built from
        // them. copy_file throws if a source is absent, which fails the test before the probe is
        // opened.
        for (const auto& [from, name] : {std::pair{PROBE_PATH, "libLoadingProbe.so"},
                                         std::pair{FIXTURE_A_PATH, "libLoadingFixtureA.so"},
                                         std::pair{FIXTURE_B_PATH, "libLoadingFixtureB.so"}}) {
            std::filesystem::copy_file(from, scratch / name);
        }
        // RTLD_NOW makes an unresolved symbol of the probe fail here instead of in the middle of a
        // test. RTLD_LOCAL keeps its symbols out of global lookup, so they are reached through
        // this handle.
        probe = ::dlopen((scratch / "libLoadingProbe.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(probe, nullptr) << ::dlerror();
        // Accepting is the default for a test. This has to follow the dlopen, since the setter is
        // itself looked up in the probe.
        Verifier(1, 0);
    }
    void TearDown() override { UnloadProbe(); }

    // dlsym knows nothing of types, so Function must match the signature of the exported function
    // exactly.
    template <class Function>
    Function Get(const char* name) {
        auto function = reinterpret_cast<Function>(::dlsym(probe, name));
        // A fatal ASSERT works only in functions that return void, hence the non-fatal failure
        // here.
        if (function == nullptr) ADD_FAILURE() << "probe lacks " << name;
        return function;
    }
    // An error raised by the bound call comes back in the result's fields rather than as an
    // exception, so tests can compare its text, code and location.
    ProbeCallResult Call(const char* function) {
        ProbeCallResult result{};
        Get<ProbeCallFunction>("ProbeCall")(function, &result);
        return result;
    }
    // In these tests a result of 1 accepts the library and 0 refuses it, with code showing up in
    // the refusal's message. The setting stays until the next call of this method.
    void Verifier(int result, int code, int hold = 0) {
        Get<ProbeVerifierAnswerFunction>("ProbeVerifierAnswer")(result, code, hold);
    }
    int VerifierCalls() { return Get<ProbeVerifierCallsFunction>("ProbeVerifierCalls")(); }
    bool SlotIsLazy(const char* f) { return Get<ProbeSlotIsLazyFunction>("ProbeSlotIsLazy")(f); }
    void* Handle(char library) {
        return Get<ProbeModuleHandleFunction>("ProbeModuleHandle")(library);
    }
    // A count rather than a yes or no, so that a library entered twice shows up as 2.
    int Listed(char library) {
        return Get<ProbeUnloadListCountFunction>("ProbeUnloadListCount")(library);
    }
    int PathCount() { return Get<ProbeModulePathCountFunction>("ProbeModulePathCount")(); }

    // True when the fixture library file `name` of this test is loaded in the process: the
    // loader maps its sealed copy.
    bool IsLoaded(const std::string& name) { return TestSupport::MapsMemoryCopyOf(scratch / name); }
    // Clearing the handle lets a test unload the probe itself and TearDown call this again: the
    // second call finds null and does nothing, where a second dlclose would use a stale handle.
    void UnloadProbe() {
        if (probe != nullptr) ::dlclose(probe);
        probe = nullptr;
    }

    TestSupport::TempDirectory scratch{LOADING_SCRATCH_DIR};
    void* probe = nullptr;
};

TEST_F(BindingTest, NothingIsLoadedBeforeTheFirstCall) {
    EXPECT_FALSE(IsLoaded("libLoadingFixtureA.so"));
    EXPECT_FALSE(IsLoaded("libLoadingFixtureB.so"));
    EXPECT_EQ(Handle('A'), nullptr);
    for (const char* f : {"A.Identity", "A.Calls", "A.Missing", "B.Identity"}) {
        EXPECT_TRUE(SlotIsLazy(f)) << f;
    }
}

// A.Calls returns how often it has run in the loaded copy, so 1 followed by 2 shows that both
// calls reached the same copy.
TEST_F(BindingTest, FirstCallBindsAndLaterCallsGoStraightToTheFunction) {
    EXPECT_EQ(Call("A.Calls").value, 1);
    EXPECT_EQ(VerifierCalls(), 1);
    ASSERT_TRUE(IsLoaded("libLoadingFixtureA.so"));
    EXPECT_FALSE(IsLoaded("libLoadingFixtureB.so"));
    EXPECT_EQ(Listed('A'), 1);
    EXPECT_EQ(PathCount(), 1);

    // The slot must hold the very address that dlsym gives, which is what lets later calls skip
    // the binding step.
    EXPECT_EQ(Get<ProbeSlotValueFunction>("ProbeSlotValue")("A.Calls"),
              ::dlsym(Handle('A'), "FixtureACalls"));
    EXPECT_TRUE(SlotIsLazy("A.Identity"));  // bound on its own first call

    EXPECT_EQ(Call("A.Calls").value, 2);
    EXPECT_EQ(Call("A.Identity").value, 'A');
    EXPECT_EQ(VerifierCalls(), 1);  // the library was loaded once
    EXPECT_EQ(Listed('A'), 1);
}

// The expected text takes the code from the result itself; apart from that, the code only has to
// be non-zero.
TEST_F(BindingTest, MissingFunctionRaisesWhileOthersStillBind) {
    const ProbeCallResult missing = Call("A.Missing");
    ASSERT_TRUE(missing.raised);
    EXPECT_EQ(std::wstring(missing.fullMessage),
              L"Error loading the function: FixtureAMissing (ErrorCode: " +
                  std::to_wstring(missing.code) + L")");
    EXPECT_NE(missing.code, 0u);
    EXPECT_EQ(std::wstring(missing.location), L"Source\\DelayHook Line:125");
    EXPECT_TRUE(SlotIsLazy("A.Missing"));
    EXPECT_NE(Handle('A'), nullptr);  // the library stays loaded

    EXPECT_EQ(Call("A.Identity").value, 'A');
    // The slot stayed lazy, so the lookup is tried and fails again. The verifier count of 1 shows
    // that this retry does not load the library a second time.
    EXPECT_TRUE(Call("A.Missing").raised);
    EXPECT_EQ(VerifierCalls(), 1);
}

// Where the helper is entered through code that cannot carry an exception, the failure is
// raised by the address it returns instead, from the caller's own call; a success is the
// bound function itself.
TEST_F(BindingTest, HelperThatMustNotThrowHandsTheFailureToTheCaller) {
    struct Case {
        const char* function;
        int verifierResult;
        const wchar_t* message;  // null when the call succeeds
        int value;
    };
    // The order matters. The first row is refused and leaves A.Identity lazy, the second loads the
    // library but finds no function, and the third binds A.Identity. Were the third row first, the
    // slot would already be bound and the refusal would never be reached.
    const Case cases[] = {
        {"A.Identity", 0, L"QLSign check failed with QLSign error code 7.", 0},
        {"A.Missing", 1, L"Error loading the function: FixtureAMissing (ErrorCode: ", 0},
        {"A.Identity", 1, nullptr, 'A'},
    };
    for (const Case& c : cases) {
        Verifier(c.verifierResult, 7);
        ProbeCallResult result{};
        Get<ProbeCallThroughThrowerFunction>("ProbeCallThroughThrower")(c.function, &result);
        if (c.message == nullptr) {
            EXPECT_FALSE(result.raised) << c.function;
            EXPECT_EQ(result.value, c.value) << c.function;
            EXPECT_FALSE(SlotIsLazy(c.function));
        } else {
            EXPECT_TRUE(result.raised) << c.function;
            // A position of 0 makes this a prefix test, because the real messages go on with a
            // file name or the loader's code.
            EXPECT_EQ(std::wstring(result.fullMessage).find(c.message), 0u) << result.fullMessage;
            EXPECT_TRUE(SlotIsLazy(c.function));
        }
    }
    // The stand-in raised each failure once: an ordinary call afterwards binds as usual.
    EXPECT_EQ(Call("A.Calls").value, 1);
}

TEST_F(BindingTest, RefusedLibraryIsNotLoadedAndTheNextCallTriesAgain) {
    Verifier(0, 9);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const ProbeCallResult refused = Call("A.Identity");
        ASSERT_TRUE(refused.raised);
        EXPECT_EQ(std::wstring(refused.fullMessage),
                  L"QLSign check failed with QLSign error code 9. (File may be corrupted) File: " +
                      (scratch / "libLoadingFixtureA.so").wstring());
        EXPECT_EQ(std::wstring(refused.location), L"Source\\LoadQuellonSignedBinary Line:138");
        // The count rises to 1 and then 2, so a refusal is not remembered: each attempt asks the
        // verifier afresh.
        EXPECT_EQ(VerifierCalls(), attempt);
        EXPECT_FALSE(IsLoaded("libLoadingFixtureA.so"));
        EXPECT_EQ(Handle('A'), nullptr);
        EXPECT_TRUE(SlotIsLazy("A.Identity"));
    }
    Verifier(1, 0);
    EXPECT_EQ(Call("A.Identity").value, 'A');
}

TEST_F(BindingTest, LoadFailuresNameTheLibrary) {
    // The file goes before the first call, so there is nothing to open: code 2 is ENOENT, and the
    // verifier is never reached.
    std::filesystem::remove(scratch / "libLoadingFixtureB.so");
    const ProbeCallResult absent = Call("B.Identity");
    ASSERT_TRUE(absent.raised);
    EXPECT_EQ(std::wstring(absent.fullMessage),
              L"Could not lock the binary before secure loading. File: " +
                  (scratch / "libLoadingFixtureB.so").wstring() + L" (ErrorCode: 2)");
    EXPECT_EQ(VerifierCalls(), 0);

    std::ofstream(scratch / "libLoadingFixtureB.so") << "not a library";
    const ProbeCallResult broken = Call("B.Identity");
    ASSERT_TRUE(broken.raised);
    // The loader's reason, then the system's code.
    const std::wstring prefix =
        L"Error loading the binary: " + (scratch / "libLoadingFixtureB.so").wstring() + L" (";
    const std::wstring message = broken.fullMessage;
    EXPECT_EQ(message.substr(0, prefix.size()), prefix);
    EXPECT_NE(message.find(L"(file too short)"), std::wstring::npos) << message;
    // A path under /proc/self would tell the reader nothing, so the message must name the file on
    // disk.
    EXPECT_EQ(message.find(L"/proc/self"), std::wstring::npos) << message;
    EXPECT_NE(message.find(L") (ErrorCode: "), std::wstring::npos) << message;
    EXPECT_EQ(std::wstring(broken.location), L"Source\\DelayHook Line:71");
    EXPECT_EQ(Handle('B'), nullptr);
    EXPECT_EQ(PathCount(), 0);
}

TEST_F(BindingTest, RacingFirstCallsListTheLibraryOnceAndGiveBackEveryReference) {
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::vector<int> values(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        // Each thread writes only its own element of a vector sized beforehand, so the results
        // need no lock; i is captured by value because the loop goes on changing it.
        threads.emplace_back([&, i] { values[i] = Call("A.Identity").value; });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(values, std::vector<int>(kThreads, 'A'));
    // The one copy is verified while it is made; every other caller gets that sealed copy.
    EXPECT_EQ(VerifierCalls(), 1);
    EXPECT_EQ(Listed('A'), 1);
    // Every caller that reached the load records its path; one that came after the library
    // was published binds to it without loading.
    EXPECT_GE(PathCount(), 1);
    EXPECT_LE(PathCount(), kThreads);
    EXPECT_EQ(TestSupport::MemoryCopiesOf(scratch / "libLoadingFixtureA.so"), 1u);
    // One unload must release whatever references the racing callers took; a single one left over
    // would keep the library mapped.
    UnloadProbe();
    EXPECT_FALSE(IsLoaded("libLoadingFixtureA.so"));
}

TEST_F(BindingTest, UnloadingGivesBothLibrariesBackAndRestoresEverySlot) {
    // The report lives in the test because it is read after the probe is gone. The 0 asks for no
    // late call, unlike the 1 in the last test.
    ProbeTeardownReport report{};
    Get<ProbeReportTeardownToFunction>("ProbeReportTeardownTo")(&report, 0);
    EXPECT_EQ(Call("A.Identity").value, 'A');
    EXPECT_EQ(Call("A.Calls").value, 1);
    EXPECT_EQ(Call("B.Identity").value, 'B');
    UnloadProbe();

    EXPECT_TRUE(report.ran);
    EXPECT_TRUE(report.handlerDestroyed);
    EXPECT_EQ(report.unloadListSize, 0);
    EXPECT_TRUE(report.slotsLazy);
    EXPECT_FALSE(IsLoaded("libLoadingFixtureA.so"));
    EXPECT_FALSE(IsLoaded("libLoadingFixtureB.so"));
}

TEST_F(BindingTest, UnloadByNameRestoresTheSlotsAndTheNextCallLoadsAgain) {
    EXPECT_EQ(Call("A.Calls").value, 1);
    auto unload = Get<ProbeUnloadFunction>("ProbeUnload");
    EXPECT_FALSE(unload("libloadingfixturea.so"));  // letter case counts
    EXPECT_FALSE(unload("libLoadingFixtureB.so"));  // not loaded
    EXPECT_TRUE(unload("libLoadingFixtureA.so"));
    // A slot still holding the old address would send the next call into memory that is no longer
    // mapped.
    EXPECT_TRUE(SlotIsLazy("A.Calls"));
    EXPECT_EQ(Handle('A'), nullptr);
    EXPECT_EQ(Listed('A'), 0);
    EXPECT_FALSE(IsLoaded("libLoadingFixtureA.so"));

    // The counter starts again at 1; the old copy would have answered 2. The new load is also
    // verified again, hence 2 calls of the verifier.
    EXPECT_EQ(Call("A.Calls").value, 1);  // a fresh copy of the library
    EXPECT_EQ(VerifierCalls(), 2);
}

TEST_F(BindingTest, LibraryKnownUnderAnotherLetterCaseIsNotGivenBack) {
    // A hard link gives one file two names. The library is loaded under the lower-case name first,
    // and the unload compares names by letter case, so it finds no match and the module stays
    // mapped. Later tests are unaffected, as they work on new files.
    std::filesystem::create_hard_link(scratch / "libLoadingFixtureA.so",
                                      scratch / "libloadingfixturea.so");
    ASSERT_TRUE(Get<ProbeSecureLoadFunction>("ProbeSecureLoad")("libloadingfixturea.so"));
    EXPECT_EQ(Call("A.Identity").value, 'A');  // the same file, so the same module
    UnloadProbe();
    EXPECT_TRUE(IsLoaded("libLoadingFixtureA.so"));
}

TEST_F(BindingTest, CallAfterTheTeardownLoadsAgainWithoutBeingRecorded) {
    ProbeTeardownReport report{};
    // The 1 asks for a call after the handler's teardown, whose outcome arrives in lateRaised and
    // lateValue.
    Get<ProbeReportTeardownToFunction>("ProbeReportTeardownTo")(&report, 1);
    EXPECT_EQ(Call("A.Identity").value, 'A');
    UnloadProbe();

    EXPECT_TRUE(report.handlerDestroyed);
    EXPECT_FALSE(report.lateRaised);
    EXPECT_EQ(report.lateValue, 'A');
    EXPECT_TRUE(IsLoaded("libLoadingFixtureA.so"));  // loaded anew, and nobody gives it back
}

}  // namespace
