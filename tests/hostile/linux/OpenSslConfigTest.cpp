// A hostile OpenSSL configuration in the environment: OPENSSL_CONF names a file that loads a
// planted provider module (and OPENSSL_MODULES names the folder that holds it). qlsign, the
// plug-in and its companions start OpenSSL without any configuration, so the module never
// loads and every command answers exactly as without the variables. The control, a program
// that starts OpenSSL the default way, shows that the plant is reached at all.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RunProgram.h"
#include "TempDirectory.h"

namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened reads as an empty string, so a marker that was never
// written shows up as a failed comparison and not as an exception.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class HostileOpenSslConfig : public ::testing::Test {
  protected:
    void SetUp() override {
        // OpenSSL follows the sections by name: openssl_conf leads to [start], its providers entry
        // to [providers], and planted there to [planted], which gives the module's path. With
        // activate = 1 the provider is loaded as soon as the configuration is read.
        config = dir.Write("hostile.cnf", std::string("openssl_conf = start\n"
                                                      "[start]\n"
                                                      "providers = providers\n"
                                                      "[providers]\n"
                                                      "planted = planted\n"
                                                      "[planted]\n"
                                                      "module = ") +
                                              PLANTED_PROVIDER_PATH + "\nactivate = 1\n");
        marker = dir / "marker";
        product = dir / "product";
        fs::create_directories(product);
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // another program reads it. Nothing here creates a file called missing-scanner, so the
        // start-scan case has no scanner to launch from this directory.
        std::ofstream(product / "texts.json") << R"({"#FN_SCANNERMAIN": "missing-scanner"})";
        unsigned_file = dir.Write("unsigned.bin", std::string(3000, 'u'));
        signed_file = dir / "signed.bin";
        // Signing comes before the first Plant(true), so the signed input is made without the
        // planted variables. A failure here is fatal, and gtest then skips the test body but still
        // calls TearDown.
        ASSERT_EQ(
            TestSupport::RunProgram(QLSIGN_PATH, {"sign", "-k", QLSIGN_TEST_PRIVATE_KEY, "-o",
                                                  signed_file.string(), unsigned_file.string()})
                .status,
            0);
    }
    // The environment belongs to the whole test process and both tests end with the variables set,
    // so without this they would reach whatever runs next.
    void TearDown() override { Plant(false); }

    // Switching off removes the variables; it does not bring back values they had before the test.
    // setenv copies its strings, so the temporary parent path may go once the call returns.
    void Plant(bool on) const {
        if (on) {
            setenv("OPENSSL_CONF", config.c_str(), 1);
            setenv("OPENSSL_MODULES", fs::path(PLANTED_PROVIDER_PATH).parent_path().c_str(), 1);
            setenv("QUELLON_PLANTED_MARKER", marker.c_str(), 1);
        } else {
            unsetenv("OPENSSL_CONF");
            unsetenv("OPENSSL_MODULES");
            unsetenv("QUELLON_PLANTED_MARKER");
        }
    }

    TestSupport::TempDirectory dir;
    fs::path config, marker, product, unsigned_file, signed_file;
};

// The control's exit status is not checked: the marker's exact text is the proof that the module
// was loaded.
TEST_F(HostileOpenSslConfig, ThePlantedModuleIsReachedByADefaultStart) {
    Plant(true);
    TestSupport::RunProgram(LOADS_OPENSSL_CONFIG_PATH, {});
    EXPECT_EQ(ReadAll(marker), "planted provider loaded\n")
        << "the control did not load the planted module: the other tests would prove nothing";
}

TEST_F(HostileOpenSslConfig, ChangesNothingInQlsignThePlugInAndItsCompanions) {
    const std::string out = (dir / "out.bin").string();
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"qlsign --version", QLSIGN_PATH, {"--version"}},
        {"qlsign fingerprint", QLSIGN_PATH, {"fingerprint", QLSIGN_TEST_PUBLIC_KEY}},
        {"qlsign verify", QLSIGN_PATH, {"verify", signed_file.string(), unsigned_file.string()}},
        {"qlsign inspect", QLSIGN_PATH, {"inspect", "-p", QLSIGN_TEST_PUBLIC_KEY, signed_file}},
        {"qlsign sign",
         QLSIGN_PATH,
         {"sign", "-k", QLSIGN_TEST_PRIVATE_KEY, "-o", out, unsigned_file.string()}},
        {"the plug-in's profile list",
         MBHOST_PATH,
         {"--product-dir", DEMO_PRODUCT_DIR, "scanner.getprofilelist"}},
        {"the plug-in's start-scan",
         MBHOST_PATH,
         {"--product-dir", product.string(), "scanner.startscan"}},
    };
    for (const Case& c : cases) {
        // Undoes the Plant(true) of the previous case; otherwise, from the second case on, both
        // runs would be planted and would agree whatever the module did.
        Plant(false);
        fs::remove(out);
        const TestSupport::ProgramResult plain = TestSupport::RunProgram(c.program, c.arguments);
        const std::string plainOutput = fs::exists(out) ? ReadAll(out) : "";
        Plant(true);
        // Without this second removal, the plain run's output could pass for that of a hostile run
        // that wrote nothing.
        fs::remove(out);
        const TestSupport::ProgramResult hostile = TestSupport::RunProgram(c.program, c.arguments);
        // Two runs that both gave -1 would compare equal, so the plain run must not give it; the
        // next check extends that to the hostile run.
        EXPECT_NE(plain.status, -1) << c.name;
        EXPECT_EQ(hostile.status, plain.status) << c.name << ": " << hostile.err;
        EXPECT_EQ(hostile.out, plain.out) << c.name;
        EXPECT_EQ(hostile.err, plain.err) << c.name;
        // The sign case writes this file, so signing the same input with the same key must give
        // the same bytes twice. Where neither run writes it, two empty strings are compared.
        EXPECT_EQ(fs::exists(out) ? ReadAll(out) : "", plainOutput) << c.name;
        // The marker is not removed between cases, so once one case loads the module the later
        // ones fail here too; the first name reported is the one to look into.
        EXPECT_FALSE(fs::exists(marker)) << c.name << " loaded the planted module";
    }
}

}  // namespace
