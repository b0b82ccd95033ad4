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
    }
    try {
        return QLSign::PrivateKey::Load(key).Public();
    } catch (const QLSign::NoPemKeyError&) {
        throw QLSign::NoPemKeyError(key +
                                    ": no PEM key in the file: a public key (\"BEGIN PUBLIC "
                                    "KEY\") or a private key (\"BEGIN PRIVATE KEY\" or \"BEGIN "
                                    "RSA PRIVATE KEY\")");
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
    "Prints the SHA-256 of the DER SubjectPublicKeyInfo of each KEY: a PEM public key (\"BEGIN "
    "PUBLIC KEY\") or private key (\"BEGIN PRIVATE KEY\" or \"BEGIN RSA PRIVATE KEY\"; of a "
    "private key, its public half) or a pkcs11: URI. It is the fingerprint that "
    "\"qlsign --version\" prints for the built-in key and \"verify --json\" for the key that "
    "opened a signature; with several KEYs each line starts with \"KEY: \".",
    kOptions,
    "0 printed, 2 usage error or unusable key.",
    Run,
};
