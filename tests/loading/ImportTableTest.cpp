/*
 * Checks one table of imported names, built from two macro lists, against the libraries beside the
 * plug-in and against the plug-in binary. The first test resolves each name through the dynamic
 * loader and demangles it; the second searches the output of nm and readelf. Both walk the same
 * table, so a row added to either list is covered by both.
 */
#include <cxxabi.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CompanionImportNames.h"
#include "RunCommand.h"

namespace {

struct Import {
    const char* library;
    std::string function;  // as written in the list, inside Quellon::Utilities
    const char* exported;
};

#define QUELLON_PRODUCT_ROW(function, exported) \
    Import{QUELLON_PRODUCT_UTILITIES_LIBRARY, #function, exported},
#define QUELLON_SYSTEM_ROW(function, exported) \
    Import{QUELLON_SYSTEM_UTILITIES_LIBRARY, #function, exported},

const std::vector<Import> kImports = {QUELLON_PRODUCT_UTILITIES_IMPORTS(QUELLON_PRODUCT_ROW)
                                          QUELLON_SYSTEM_UTILITIES_IMPORTS(QUELLON_SYSTEM_ROW)};

std::string Demangled(const char* name) {
    int status = 0;
    // The demangler allocates its result with malloc, hence free as the deleter. On failure it
    // returns null, so status is tested before a string is built from it.
    std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 ? text.get() : "";
}

// Each name binds to the listed function itself, exported by the listed library.
TEST(ImportTableTest, EveryImportedNameIsExportedByItsLibraryForItsFunction) {
    const std::filesystem::path built = std::filesystem::path(PLUGIN_PATH).parent_path();
    for (const Import& import : kImports) {
        void* library = ::dlopen((built / import.library).c_str(), RTLD_LAZY | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << ::dlerror();
        void* address = ::dlsym(library, import.exported);
        ASSERT_NE(address, nullptr) << import.function;
        Dl_info info{};
        ASSERT_NE(::dladdr(address, &info), 0);
        // dlsym also searches the library's dependencies, so a found address alone does not prove
        // which file defines it.
        EXPECT_EQ(std::filesystem::path(info.dli_fname).filename(), import.library)
            << import.function;

        const std::string demangled = Demangled(import.exported);
        const std::string expected = "Quellon::Utilities::" + import.function;
        EXPECT_EQ(demangled.substr(0, expected.size()), expected) << demangled;
        // A prefix match alone would accept Open for OpenFile(int), where next is 'F'. A parameter
        // list or an ABI tag such as [abi:cxx11] must follow.
        const char next = demangled.size() > expected.size() ? demangled[expected.size()] : 0;
        EXPECT_TRUE(next == '(' || next == '[') << demangled;
        ::dlclose(library);
    }
}

// The plug-in defines every imported function itself and needs neither library at load.
TEST(ImportTableTest, PluginDefinesTheImportsAndDoesNotNeedTheCompanions) {
    const std::string symbols = TestSupport::RunCommand("nm " + std::string(PLUGIN_PATH)).out;
    for (const Import& import : kImports) {
        // Lowercase t marks a local text symbol; the blank and newline force a whole-name match.
        EXPECT_NE(symbols.find(std::string(" t ") + import.exported + "\n"), std::string::npos)
            << import.function;
    }
    const std::string needed =
        TestSupport::RunCommand("readelf -d " + std::string(PLUGIN_PATH)).out;
    // Without this, empty readelf output would pass the check below.
    EXPECT_NE(needed.find("(NEEDED)"), std::string::npos);
    EXPECT_EQ(needed.find("Quellon"), std::string::npos) << needed;
}

}  // namespace
