// Build step: turns the configured PEM public key into the verifier's built-in key constants.
// It reads the key with the parser that `qlsign verify --public-key` uses, so the build accepts
// exactly the keys the tool does.
#include <fstream>
#include <iomanip>
#include <iostream>

#include "KeyFiles.h"

namespace {

template <std::size_t N>
void WriteBytes(std::ostream& out, const std::array<std::uint8_t, N>& bytes) {
    out << "    {";
    for (std::size_t i = 0; i < N; ++i) {
        if (i % 16 == 0) out << "\n        ";
        out << "0x" << std::hex << std::setw(2) << std::setfill('0') << unsigned{bytes[i]} << ',';
    }
    out << "\n    },\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: qlsign_embed_public_key PUBLIC.pem OUTPUT.inc\n";
        return 2;
    }
    try {
        const QLSign::PublicKey key = QLSign::LoadPublicKeyPem(argv[1]);
        std::ofstream out(argv[2], std::ios::trunc);
        out << "// Generated from " << argv[1] << "; do not edit.\n"
            << "constexpr PublicKey kBuiltInPublicKey{\n";
        WriteBytes(out, key.modulus);
        WriteBytes(out, key.exponent);
        out << "};\n";
        out.close();
        if (!out) {
            std::cerr << "qlsign_embed_public_key: cannot write " << argv[2] << '\n';
            return 1;
        }
    } catch (const QLSign::KeyError& e) {
        std::cerr << "QLSIGN_PUBLIC_KEY: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
