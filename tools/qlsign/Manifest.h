#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "CommandOptions.h"

// A manifest lists a tree's files so that a later check finds files missing, added or changed,
// as sha256sum -c and signify -C do for their lists; it is itself a QLSign-signed file. Its
// signed content is UTF-8 text, one line each, "\n" ended:
//
//   QLSign manifest 1
//   SIZE SHA256 KEY PATH
//
// SIZE the file's length in decimal, SHA256 the SHA-256 of the whole file (its block included)
// in lowercase hex, KEY the SHA-256 fingerprint of the key that opened the file's signature
// when the manifest was made, or "-" when none did, and PATH the file's path below the tree,
// "/" between folders, with "\" written "\\", a newline "\n" and a carriage return "\r". The
// entries are sorted by PATH, each PATH once.
struct ManifestEntry {
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    std::string key;
};

std::string ManifestText(const std::vector<ManifestEntry>& entries);

// The entries of a manifest's signed content. Throws std::runtime_error("line N: REASON") for
// text that is not one.
std::vector<ManifestEntry> ParseManifest(std::string_view text);

// qlsign verify --manifest MANIFEST -r DIR: the manifest's own signature, then each file of
// the manifest and of the tree.
int VerifyAgainstManifest(const CommandOptions::Parsed& arguments, const std::string& manifest);
