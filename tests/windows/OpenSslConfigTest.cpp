// Planted OpenSSL configurations and the provider DLL they name, wherever OpenSSL has looked or
// could look: at the old build's compiled-in configuration folder (its Unix path, which on
// Windows names a folder below the root of the current drive, one that any user may create),
// in the current directory, and named by OPENSSL_CONF, with OPENSSL_MODULES and
// OPENSSL_ENGINES naming the planted folder. qlsign.exe, the plug-in and its companions start
// OpenSSL without any configuration, and their libcrypto loads no module or engine at all: the
// planted DLL never runs, and every command answers as without the plants.
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "WindowsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using WindowsTest::FromBuildTree;
using WindowsTest::ReadAll;

std::string Config(const fs::path& module) {
    // Forward slashes: a backslash starts an escape in OpenSSL's configuration syntax.
    const std::string name = module.generic_string();
    return "openssl_conf = start\n[start]\nproviders = providers\nengines = engines\n"
           "[providers]\nplanted = planted\n[planted]\nmodule = " +
           name + "\nactivate = 1\n[engines]\nplanted = engine\n[engine]\ndynamic_path = " + name +
           "\ninit = 1\n";
}

class PlantedOpenSslConfig : public ::testing::Test {
  protected:
    void SetUp() override {
        // On drive C:, so that the old build's Unix path resolves below C:\ as it would on a
        // machine whose programs run from C:.
        plants = fs::path(L"C:\\qlsign-openssl-plants-" + std::to_wstring(GetCurrentProcessId()));
        const fs::path planted = FromBuildTree(PLANTED_LIBRARY_PATH);
        // The old build's compiled-in OPENSSLDIR, ENGINESDIR and MODULESDIR.
        const fs::path old = fs::path(L"C:") / fs::path(OLD_OPENSSL_PREFIX).make_preferred();
        const std::vector<std::pair<fs::path, fs::path>> configs = {
            {old / "ssl" / "openssl.cnf", "planted"},
            {plants / "openssl.cnf", plants / "planted.dll"},
            {plants / "named" / "hostile.cnf", plants / "planted.dll"},
        };
        for (const auto& [config, module] : configs) {
            fs::create_directories(config.parent_path());
            std::ofstream(config) << Config(module);
            made.push_back(config);
        }
        for (const fs::path& dll : {old / "lib" / "ossl-modules" / "planted.dll",
                                    old / "lib" / "engines-3" / "pkcs11.dll",
                                    plants / "planted.dll", plants / "pkcs11.dll"}) {
            fs::create_directories(dll.parent_path());
            fs::copy_file(planted, dll, fs::copy_options::overwrite_existing);
            made.push_back(dll);
        }
        oldRoot =
            fs::path(L"C:\\") / fs::path(OLD_OPENSSL_PREFIX).relative_path().begin()->wstring();
        marker = plants / "marker";
        product = plants / "product";
        fs::create_directories(product);
        std::ofstream(product / "texts.json") << R"({"#FN_SCANNERMAIN": "missing-scanner"})";
    }
    void TearDown() override {
        Plant(false);
        std::error_code ignored;
        fs::remove_all(plants, ignored);
        fs::remove_all(oldRoot, ignored);
    }

    void Plant(bool on) const {
        const auto set = [on](const wchar_t* name, const fs::path& value) {
            SetEnvironmentVariableW(name, on ? value.c_str() : nullptr);
        };
        set(L"OPENSSL_CONF", plants / "named" / "hostile.cnf");
        set(L"OPENSSL_MODULES", plants);
        set(L"OPENSSL_ENGINES", plants);
        set(L"QUELLON_PLANTED_MARKER", marker);
    }

    fs::path plants, oldRoot, marker, product;
    std::vector<fs::path> made;
};

TEST_F(PlantedOpenSslConfig, ThePlantsAreWhereTheOldBuildLookedAndTheirDllRunsWhenLoaded) {
    for (const fs::path& file : made) {
        EXPECT_NE(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES) << file.string();
    }
    // This build compiles in no folder of the build machine; the old one named OLD_OPENSSL_PREFIX.
    EXPECT_STREQ(OPENSSL_info(OPENSSL_INFO_CONFIG_DIR), "C:/<none>/ssl");
    EXPECT_STREQ(OPENSSL_info(OPENSSL_INFO_MODULES_DIR), "C:/<none>/lib/ossl-modules");
    Plant(true);
    const HMODULE loaded = LoadLibraryW((plants / "planted.dll").c_str());
    ASSERT_NE(loaded, nullptr);
    FreeLibrary(loaded);
    EXPECT_EQ(ReadAll(marker.wstring()), "planted DLL ran\n")
        << "the planted DLL does not mark its runs: the other test would prove nothing";
}

TEST_F(PlantedOpenSslConfig, NoCommandOfQlsignThePlugInOrItsCompanionsRunsThePlantedDll) {
    const std::wstring qlsign = FromBuildTree(QLSIGN_PATH);
    const std::wstring mbhost = FromBuildTree(MBHOST_PATH);
    const std::wstring key = FromBuildTree(QLSIGN_TEST_PRIVATE_KEY);
    const std::wstring publicKey = FromBuildTree(QLSIGN_TEST_PUBLIC_KEY);
    const std::wstring demo = FromBuildTree(DEMO_PRODUCT_DIR);
    const std::wstring input = (plants / "input.bin").wstring();
    const std::wstring out = (plants / "out.bin").wstring();
    std::ofstream(fs::path(input), std::ios::binary) << std::string(2000, 'i');
    struct Case {
        const char* name;
        std::wstring program;
        std::wstring arguments;
    };
    const Case cases[] = {
        {"qlsign --version", qlsign, L"--version"},
        {"qlsign fingerprint", qlsign, L"fingerprint \"" + publicKey + L"\""},
        {"qlsign sign", qlsign, L"sign -k \"" + key + L"\" -o \"" + out + L"\" \"" + input + L"\""},
        {"qlsign verify", qlsign, L"verify \"" + demo + L"/avscan\" \"" + input + L"\""},
        {"qlsign inspect", qlsign, L"inspect -p \"" + publicKey + L"\" \"" + demo + L"/avscan\""},
        {"qlsign with a token key", qlsign,
         L"sign -k \"pkcs11:token=t;object=k;type=private\" -o \"" + out + L"\" \"" + input +
             L"\""},
        {"the plug-in's profile list", mbhost,
         L"--product-dir \"" + demo + L"\" scanner.getprofilelist"},
        {"the plug-in's start-scan", mbhost,
         L"--product-dir \"" + product.wstring() + L"\" scanner.startscan"},
    };
    const std::wstring output = (plants / "output.txt").wstring();
    for (const Case& c : cases) {
        Plant(false);
        fs::remove(out);
        const DWORD plain =
            WindowsTest::RunToEnd(c.program, c.arguments, {output, plants.wstring()});
        const std::string plainOutput = ReadAll(output);
        const bool plainWrote = fs::exists(out);
        Plant(true);
        fs::remove(out);
        fs::remove(marker);
        const DWORD planted =
            WindowsTest::RunToEnd(c.program, c.arguments, {output, plants.wstring()});
        EXPECT_EQ(planted, plain) << c.name << ": " << ReadAll(output);
        EXPECT_EQ(ReadAll(output), plainOutput) << c.name;
        EXPECT_EQ(fs::exists(out), plainWrote) << c.name;
        EXPECT_FALSE(fs::exists(marker)) << c.name << " ran the planted DLL: " << ReadAll(output);
        if (c.name == std::string("qlsign with a token key")) {
            EXPECT_EQ(plain, 2u);
            EXPECT_NE(plainOutput.find("this qlsign cannot use PKCS#11 tokens (its OpenSSL loads "
                                       "no engines)"),
                      std::string::npos)
                << plainOutput;
        }
    }
}

}  // namespace
