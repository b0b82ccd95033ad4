// Writes the seed corpus of every fuzzer under the directory given, one subdirectory per
// fuzzer, with the project's own writers: profile stores written by ProfileStore::Append,
// profile records in the profile-list fuzzer's input form, files signed by the signer with the
// configured private key, and edit lists for the signed-mutation fuzzer.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "KeyFiles.h"
#include "ProfileRecords.h"
#include "ProfileStore.h"
#include "SignedImages.h"

namespace {

namespace fs = std::filesystem;
using Quellon::Utilities::EProfileType;
using Quellon::Utilities::ScanProfile;

struct Seed {
    const wchar_t* name;
    const wchar_t* description;
    std::int32_t type;
    bool excluded;
};

// The demo product's kinds of profile, and the texts that the writers must escape.
const std::vector<Seed> kSeeds = {
    {L"Whole computer", L"All local drives", 11, false},
    {L"Quick scan", L"Memory, start-up items and system folders", 7, false},
    {L"Documents / pictures", L"", 7, false},
    {L"Update check", L"Internal: run after each update", 1, false},
    {L"Network shares", L"Mapped network drives", 3, true},
    {L"Quote \" backslash \\ tab \t", L"\b\f\n\r\u0001\u001f", 16, false},
    {L"caf\u00e9 \u20ac \U0001F600", L"\u00ff\u0100\uffff", 4, false},
    {L"Unlisted type", L"", 42, false},
    {L"Negative type", L"", -5, false},
};

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error(path.string() + ": cannot be written");
}

void ProfileListSeeds(const fs::path& directory) {
    fs::create_directories(directory);
    std::vector<std::uint8_t> all;
    int index = 0;
    for (const auto& seed : kSeeds) {
        std::vector<std::uint8_t> one;
        FuzzInput::EncodeProfile(one, seed.name, seed.description, seed.type, seed.excluded);
        WriteBytes(directory / ("profile-" + std::to_string(index++)), one);
        all.insert(all.end(), one.begin(), one.end());
    }
    WriteBytes(directory / "all-profiles", all);
}

void ProfileStoreSeeds(const fs::path& directory) {
    fs::create_directories(directory);
    const std::string store = (directory / "store").string();
    fs::remove(store);
    for (const auto& seed : kSeeds) {
        ScanProfile profile;
        profile.name = seed.name;
        profile.description = seed.description;
        profile.file = std::wstring(seed.name) + L".qlp";
        profile.type = static_cast<EProfileType>(seed.type);
        profile.excluded = seed.excluded ? 1 : 0;
        Quellon::Utilities::ProfileStore::Append(store, profile);
    }
}

void SignedFileSeeds(const fs::path& files, const fs::path& mutations) {
    fs::create_directories(files);
    fs::create_directories(mutations);
    const auto images =
        FuzzInput::MakeSignedImages(QLSign::PrivateKey::Load(QLSIGN_FUZZ_PRIVATE_KEY));
    for (std::size_t i = 0; i < images.size(); ++i) {
        WriteBytes(files / images[i].name, images[i].bytes);
        // The image alone, and the image with its last byte and a byte of its content flipped.
        const auto pick = static_cast<std::uint8_t>(i);
        WriteBytes(mutations / (images[i].name + "-as-is"), {pick});
        WriteBytes(mutations / (images[i].name + "-flipped"), {pick, 3, 0, 0, 1, 2, 10, 0, 0x80});
        // Each of the block's size fields grown, with room made for it.
        for (std::uint8_t field = 0; field < 6; ++field) {
            WriteBytes(mutations / (images[i].name + "-grown-" + std::to_string(field)),
                       {pick, 8, 0x20, 0, field});
        }
    }
}

// Batches of messages as the multi-buffer MD5 fuzzer reads them: a settings byte, then each
// message's two-byte length and bytes.
void MultiBufferMd5Seeds(const fs::path& directory) {
    fs::create_directories(directory);
    const auto batch = [](std::uint8_t settings, std::initializer_list<std::size_t> lengths) {
        std::vector<std::uint8_t> bytes{settings};
        std::uint8_t fill = 1;
        for (const std::size_t length : lengths) {
            bytes.push_back(static_cast<std::uint8_t>(length));
            bytes.push_back(static_cast<std::uint8_t>(length >> 8));
            for (std::size_t i = 0; i < length; ++i) bytes.push_back(fill++);
        }
        return bytes;
    };
    WriteBytes(directory / "all-in-lanes", batch(0, {0, 1, 55, 56, 63, 64, 65, 127, 128, 129, 300,
                                                     1000, 2, 3, 4, 5, 6, 7, 70}));
    WriteBytes(directory / "as-qlsign", batch(4 | (4 << 3), {256, 4096, 300, 5000, 64, 1, 2000}));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds DIRECTORY\n");
        return 2;
    }
    try {
        const fs::path root = argv[1];
        ProfileListSeeds(root / "profile_list");
        ProfileStoreSeeds(root / "profile_store");
        SignedFileSeeds(root / "signed_file", root / "signed_mutation");
        MultiBufferMd5Seeds(root / "multibuffer_md5");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_fuzz_seeds: %s\n", error.what());
        return 1;
    }
    return 0;
}
