// Build step: turns the configured PEM public keys into the verifier's built-in key constants.
// It reads each key with the parser that `qlsign verify --public-key` uses, so the build accepts
// exactly the keys the tool does.
#include <fstream>
#include <iomanip>
#include <iostream>
#include <vector>

#include "KeyFiles.h"

namespace {

template <std::size_t N>
void WriteBytes(std::ostream& out, const std::array<std::uint8_t, N>& bytes) {
    out << "        {";
    for (std::size_t i = 0; i < N; ++i) {
        if (i % 16 == 0) out << "\n            ";
        out << "0x" << std::hex << std::setw(2) << std::setfill('0') << unsigned{bytes[i]} << ',';
    }
    out << "\n        },\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: qlsign_embed_public_key OUTPUT.inc PUBLIC.pem...\n";
        return 2;
    }
    std::vector<QLSign::PublicKey> keys;
    for (int i = 2; i < argc; ++i) {
        try {
            keys.push_back(QLSign::LoadPublicKeyPem(argv[i]));
        } catch (const QLSign::KeyError& e) {
            std::cerr << "QLSIGN_PUBLIC_KEY: " << e.what() << '\n';
            return 1;
        }
        for (std::size_t j = 0; j + 1 < keys.size(); ++j) {
            if (keys[j].modulus == keys.back().modulus &&
                keys[j].exponent == keys.back().exponent) {
                std::cerr << "QLSIGN_PUBLIC_KEY: " << argv[i] << " is the same key as "
                          << argv[j + 2] << '\n';
                return 1;
            }
        }
    }
    std::ofstream out(argv[1], std::ios::trunc);
    out << "// Generated from";
    for (int i = 2; i < argc; ++i) out << ' ' << argv[i];
    out << "; do not edit.\nconstexpr PublicKey kBuiltInPublicKeys[] = {\n";
    for (const QLSign::PublicKey& key : keys) {
        out << "    {\n";
        WriteBytes(out, key.modulus);
        WriteBytes(out, key.exponent);
        out << "    },\n";
    }
    out << "};\n";
    out.close();
    if (!out) {
        std::cerr << "qlsign_embed_public_key: cannot write " << argv[1] << '\n';
        return 1;
    }
    return 0;
}
