// qlsign fingerprint: the SHA-256 fingerprint of a key, as verify --json and --version name
// keys.
#include <iostream>

#include "Command.h"
#include "KeyFiles.h"
#include "KeyFingerprint.h"
#include "PathText.h"

namespace {

constexpr CommandOptions::Option kOptions[] = {
    {"help", 'h', "", "show this help and exit"},
};

// A PEM file holding a public key, or a private key whose public half is taken; or a pkcs11:
// URI of a key in a token.
QLSign::PublicKey KeyNamed(const std::string& key) {
    if (key.starts_with("pkcs11:")) return QLSign::PrivateKey::Load(key).Public();
    try {
        return QLSign::LoadPublicKeyPem(PathFromText(key));
    } catch (const QLSign::KeyError&) {
        return QLSign::PrivateKey::Load(key).Public();
    }
}

int Run(const CommandOptions::Parsed& arguments) {
    const auto& keys = arguments.Operands();
    if (keys.empty()) throw CommandOptions::UsageError("fingerprint needs at least one KEY");
    for (const std::string& key : keys) {
        const std::string fingerprint = KeyFingerprint(KeyNamed(key));
        std::cout << (keys.size() > 1 ? key + ": " : std::string()) << fingerprint << '\n';
    }
    return 0;
}

}  // namespace

const Command kFingerprintCommand{
    "fingerprint",
    "KEY...",
    "print the SHA-256 fingerprint of each KEY",
    "Prints the SHA-256 of the DER SubjectPublicKeyInfo of each KEY: a PEM public or private "
    "key (of a private key, its public half) or a pkcs11: URI. It is the fingerprint that "
    "\"qlsign --version\" prints for the built-in key and \"verify --json\" for the key that "
    "opened a signature; with several KEYs each line starts with \"KEY: \".",
    kOptions,
    "0 printed, 2 usage error or unusable key.",
    Run,
};
