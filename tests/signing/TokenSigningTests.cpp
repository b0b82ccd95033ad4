// Signing with a key that never leaves a PKCS#11 token: a SoftHSM2 token made for the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "RunCommand.h"
#include "TestSupport.h"
#include "TokenDiagnosis.h"

namespace {

using namespace QLSignTest;
namespace fs = std::filesystem;

constexpr const char* kModule = "/usr/lib/softhsm/libsofthsm2.so";
constexpr const char* kPin = "1234";

std::string Quote(const std::string& arg) {
    std::string quoted = "'";
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

class TokenSigning : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kModule))
            << kModule << " is missing: scripts/install-deps installs softhsm2 and opensc";
        fs::create_directory(dir_.Path() / "tokens");
        std::ofstream(dir_.Path() / "softhsm2.conf")
            << "directories.tokendir = " << (dir_.Path() / "tokens").string()
            << "\nobjectstore.backend = file\nlog.level = ERROR\n";
        Run("softhsm2-util --init-token --free --label qlsign-test --pin " + std::string(kPin) +
            " --so-pin 5678");
        Run(Tool() + " --login --pin " + kPin +
            " --keypairgen --key-type rsa:2048 --id 01 --label signing-key");
        // The public half as the token gives it out, independent of the engine qlsign uses.
        Run(Tool() + " --read-object --type pubkey --id 01 -o " + Quote(Path("public.der")));
        Run("openssl pkey -pubin -inform DER -in " + Quote(Path("public.der")) + " -out " +
            Quote(Path("public.pem")));
    }

    std::string Path(const std::string& name) const { return (dir_.Path() / name).string(); }

    std::string Tool() const {
        return std::string("pkcs11-tool --module ") + kModule + " --token-label qlsign-test";
    }

    TestSupport::CommandResult Qlsign(const std::string& arguments,
                                      const std::string& environment = "") {
        return TestSupport::RunCommand("SOFTHSM2_CONF=" + Quote(Path("softhsm2.conf")) + " " +
                                       environment + " " + Quote(QLSIGN_TOOL) + " " + arguments +
                                       " 2>&1");
    }

    void Run(const std::string& command) {
        const TestSupport::CommandResult result = TestSupport::RunCommand(
            "SOFTHSM2_CONF=" + Quote(Path("softhsm2.conf")) + " " + command + " 2>&1");
        ASSERT_EQ(result.status, 0) << command << "\n" << result.out;
    }

    TestSupport::TempDirectory dir_;
};

TEST_F(TokenSigning, SignsInBothFormsWithAKeyInTheToken) {
    const std::string uri =
        std::string("pkcs11:token=qlsign-test;object=signing-key;type=private") +
        "?module-path=" + kModule;
    struct Case {
        const char* form;
        std::string key;
        std::string environment;
    };
    const Case cases[] = {
        {"binary", uri, std::string("QLSIGN_PKCS11_PIN=") + kPin},
        {"text", uri + "&pin-value=" + kPin, ""},
    };
    const std::string input = dir_.Write("input.bin", Content(5000)).string();
    for (const Case& c : cases) {
        const std::string output = Path(std::string("signed.") + c.form);
        const TestSupport::CommandResult sign =
            Qlsign("sign --key " + Quote(c.key) + " --form " + c.form + " -o " + Quote(output) +
                       " " + Quote(input),
                   c.environment);
        ASSERT_EQ(sign.status, 0) << c.form << "\n" << sign.out;
        // The token's key is not the one this build's verifier trusts, and qlsign says so.
        EXPECT_EQ(sign.out, "qlsign: warning: " + c.key +
                                " is not a key built into this build's verifier: files signed "
                                "with this key will not verify in this build's plug-in\n");

        const TestSupport::CommandResult verify =
            Qlsign("verify --public-key " + Quote(Path("public.pem")) + " " + Quote(output));
        EXPECT_EQ(verify.status, 0) << verify.out;
        EXPECT_EQ(verify.out, output + ": verified\n");
        // The block is the form asked for, after the input unchanged.
        const TestSupport::CommandResult inspect =
            Qlsign("inspect --public-key " + Quote(Path("public.pem")) + " " + Quote(output));
        EXPECT_EQ(inspect.status, 0) << inspect.out;
        EXPECT_NE(inspect.out.find(std::string("formLetter     '") +
                                   (std::string(c.form) == "text" ? 'T' : 'B') + "'"),
                  std::string::npos)
            << inspect.out;
        const Bytes content = Content(5000);
        EXPECT_TRUE(std::equal(content.begin(), content.end(), ReadAll(output).begin()));
        // Not a key the verifier trusts: the built-in key refuses the signature.
        EXPECT_EQ(Qlsign("verify -q " + Quote(output)).status, 1);
    }
}

// Each part that can fail is named: the module, the token, the PIN, the key object. Standard
// input is not a terminal here, and nothing may wait for one either way.
TEST_F(TokenSigning, EachFailingPartOfAKeyInATokenIsNamed) {
    const std::string input = dir_.Write("input.bin", Content(100)).string();
    const std::string module = std::string("?module-path=") + kModule;
    const std::string pin = std::string("&pin-value=") + kPin;
    struct Case {
        std::string key;
        std::string reason;
    };
    const Case cases[] = {
        {"pkcs11:token=qlsign-test;object=signing-key;type=private?module-path=" +
             Path("no-such-module.so") + pin,
         "cannot load the PKCS#11 module " + Path("no-such-module.so") + ": "},
        {"pkcs11:token=other;object=signing-key;type=private" + module + pin,
         "no token labelled \"other\" (tokens: \"qlsign-test\")"},
        // SoftHSM2 counts a wrong PIN (CKF_USER_PIN_COUNT_LOW) but never locks.
        {"pkcs11:token=qlsign-test;object=signing-key;type=private" + module + "&pin-value=0000",
         "the token \"qlsign-test\" refused the PIN (it counts a wrong PIN since the last login, "
         "and does not say how many tries are left)\n"},
        {"pkcs11:token=qlsign-test;object=signing-key;type=private" + module,
         "no PIN for the token \"qlsign-test\" (give pin-value in the URI or "
         "QLSIGN_PKCS11_PIN)"},
        {"pkcs11:token=qlsign-test;object=absent;type=private" + module + pin,
         "no private key labelled \"absent\" in the token \"qlsign-test\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const TestSupport::CommandResult run =
            Qlsign("sign --key " + Quote(c.key) + " " + Quote(input) + " </dev/null");
        EXPECT_EQ(run.status, 2) << run.out;
        EXPECT_EQ(run.out.rfind("qlsign: " + c.key + ": " + c.reason, 0), 0u) << run.out;
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    }
    EXPECT_EQ(ReadAll(input), Content(100));
}

// A token locks after a few wrong PINs, so a mistyped PIN may cost one try and no more: the
// diagnosis of the failure must not log in again. OpenSC's PKCS#11 spy between qlsign and
// SoftHSM2 logs every call to the module, the diagnosis' calls included.
TEST_F(TokenSigning, AWrongPinCostsOneLogin) {
    constexpr const char* kSpy = "/usr/lib/x86_64-linux-gnu/pkcs11/pkcs11-spy.so";
    ASSERT_TRUE(fs::exists(kSpy)) << kSpy << " is missing: scripts/install-deps installs opensc";
    const std::string input = dir_.Write("input.bin", Content(100)).string();
    const std::string suppressions = dir_.Write("lsan.supp", "leak:pkcs11-spy.so\n").string();
    struct Case {
        const char* pin;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"0000", 2,
         "the token \"qlsign-test\" refused the PIN (it counts a wrong PIN since the last "
         "login, and does not say how many tries are left)"},
        // The right PIN after a wrong one: the count is cleared, and the call log is the same.
        {kPin, 0, ""},
        {"0000", 2, "the token \"qlsign-test\" refused the PIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pin);
        const std::string log = Path("spy.log");
        fs::remove(log);
        const std::string key = std::string("pkcs11:token=qlsign-test;object=signing-key;type=") +
                                "private?module-path=" + kSpy + "&pin-value=" + c.pin;
        // The spy keeps 16 bytes of its own to the end, which a leak checker would count as
        // qlsign's.
        const TestSupport::CommandResult run =
            Qlsign("sign --key " + Quote(key) + " -o " + Quote(Path("signed.bin")) + " " +
                       Quote(input) + " </dev/null",
                   "PKCS11SPY=" + std::string(kModule) + " PKCS11SPY_OUTPUT=" + Quote(log) +
                       " LSAN_OPTIONS=" +
                       Quote("suppressions=\"" + suppressions + "\":print_suppressions=0"));
        EXPECT_EQ(run.status, c.status) << run.out;
        EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
        std::ifstream calls(log);
        ASSERT_TRUE(calls) << log << " was not written: the spy saw no call";
        int logins = 0;
        int callsSeen = 0;
        for (std::string line; std::getline(calls, line);) {
            if (line.find(": C_") != std::string::npos) ++callsSeen;
            if (line.ends_with(": C_Login")) ++logins;
        }
        EXPECT_GT(callsSeen, 0);
        EXPECT_EQ(logins, 1) << "C_Login called " << logins << " times in one qlsign sign";
    }
}

// What the diagnosis says of a refused PIN comes from the module's answer that the engine
// recorded and from the token's flags, never from a login of its own: worded for each flag a
// token may report, against a module whose token reports them on demand.
TEST(TokenDiagnosis, APinRefusalIsWordedFromTheTokensFlagsWithoutALogin) {
    constexpr unsigned long kIncorrect = 0xA0;  // CKR_PIN_INCORRECT
    constexpr unsigned long kLocked = 0xA4;     // CKR_PIN_LOCKED
    constexpr unsigned long kCountLow = 0x10000, kFinalTry = 0x20000, kPinLocked = 0x40000;
    const std::string refused = "the token \"fake\" refused the PIN";
    const std::string locked =
        "the token \"fake\" is locked: it takes no PIN until its security officer unlocks it";
    struct Case {
        unsigned long flags;
        std::optional<unsigned long> result;
        bool loggedIn;
        const char* pin;
        std::string reason;
    };
    const Case cases[] = {
        {0, kIncorrect, false, "0000", refused},
        {kCountLow, kIncorrect, false, "0000",
         refused + " (it counts a wrong PIN since the last login, and does not say how many "
                   "tries are left)"},
        {kCountLow | kFinalTry, kIncorrect, false, "0000",
         refused + " (1 try left before it locks)"},
        {kPinLocked, kLocked, false, "0000", locked},
        {kPinLocked, std::nullopt, false, "0000", locked},
        {0, std::nullopt, false, "0000",
         "the pkcs11 engine did not log in to the token \"fake\" and did not say why"},
        {kCountLow, 0x5, false, "0000",
         "the pkcs11 engine did not log in to the token \"fake\" (the module answered error 5); "
         "the token has had a wrong PIN since its last login"},
        {0, std::nullopt, true, "0000", "no private key labelled \"k\" in the token \"fake\""},
        {0, std::nullopt, false, nullptr,
         "no PIN for the token \"fake\" (give pin-value in the URI or QLSIGN_PKCS11_PIN)"},
    };
    TestSupport::TempDirectory dir;
    const std::string calls = (dir.Path() / "calls").string();
    ::setenv("QLSIGN_FAKE_TOKEN_CALLS", calls.c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        fs::remove(calls);
        ::setenv("QLSIGN_FAKE_TOKEN_FLAGS", std::to_string(c.flags).c_str(), 1);
        ::setenv("QLSIGN_FAKE_TOKEN_LOGGED_IN", c.loggedIn ? "1" : "0", 1);
        const std::string pin = c.pin != nullptr ? c.pin : "";
        EXPECT_EQ(
            QLSign::DiagnoseTokenKey("pkcs11:token=fake;object=k;type=private", FAKE_TOKEN_MODULE,
                                     c.pin != nullptr ? &pin : nullptr, c.result),
            c.reason);
        std::ifstream log(calls);
        int answered = 0;
        for (std::string call; std::getline(log, call); ++answered) {
            EXPECT_NE(call, "C_Login");
        }
        EXPECT_GT(answered, 0) << "the module was not asked";
    }
    ::unsetenv("QLSIGN_FAKE_TOKEN_CALLS");
}

}  // namespace
