// Arbitrary bytes as the product's profiles.json. Reading must give profiles or a
// std::runtime_error; any other exception escapes to libFuzzer and counts as a crash. A store
// that reads must also take one more profile: appending keeps every earlier profile as it was.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "ProfileStore.h"
#include "Utf8.h"

namespace {

using Quellon::Utilities::ScanProfile;
namespace ProfileStore = Quellon::Utilities::ProfileStore;

// One private directory per fuzzing process; TMPDIR on a memory file system keeps the
// append's flushes cheap.
const std::string& WorkDirectory() {
    static const std::string directory = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/profile-store-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        return pattern;
    }();
    return directory;
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out) {
        std::perror(path.c_str());
        std::abort();
    }
}

bool Same(const ScanProfile& a, const ScanProfile& b) {
    return a.name == b.name && a.description == b.description && a.file == b.file &&
           a.type == b.type && a.excluded == b.excluded;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "profile store: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = WorkDirectory() + "/profiles.json";
    WriteFile(path, data, size);

    std::vector<ScanProfile> profiles;
    try {
        profiles = ProfileStore::Read(path);
    } catch (const std::runtime_error&) {
        return 0;
    }
    for (const auto& profile : profiles) {
        // Texts come from UTF-8 and must go back to it.
        (void)Quellon::Text::WideToUtf8(profile.name);
        (void)Quellon::Text::WideToUtf8(profile.description);
        (void)Quellon::Text::WideToUtf8(profile.file);
    }

    ScanProfile added;
    added.name = L"Added \"profile\" \\ \u00e9\U0001F600";
    added.description = L"line\nbreak";
    added.file = L"added.qlp";
    added.type = static_cast<Quellon::Utilities::EProfileType>(7);
    try {
        ProfileStore::Append(path, added);
    } catch (const std::runtime_error& error) {
        std::fprintf(stderr, "a store that reads was refused for appending: %s\n", error.what());
        std::abort();
    }
    const auto after = ProfileStore::Read(path);
    if (after.size() != profiles.size() + 1) Fail("appending changed the number of profiles");
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        if (!Same(after[i], profiles[i])) Fail("appending changed an earlier profile");
    }
    if (!Same(after.back(), added)) Fail("the appended profile reads back differently");
    return 0;
}
