// Signing keys held in a PKCS#11 token. OpenSSL 3 reaches tokens through the pkcs11 engine
// (Debian: libengine-pkcs11-openssl); the engine interface is deprecated in favour of
// providers, but it is what the distribution ships for tokens.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "KeyFiles.h"

namespace QLSign {
namespace {

constexpr std::string_view kModulePath = "module-path=";

// RFC 7512 puts module-path in the query; the engine does not know it, so it is taken out
// of the URI and handed over as the engine's MODULE_PATH instead.
std::string TakeModulePath(std::string& uri) {
    const std::size_t query = uri.find('?');
    if (query == std::string::npos) return {};
    std::string kept;
    std::string modulePath;
    std::size_t start = query + 1;
    while (start <= uri.size()) {
        std::size_t end = uri.find('&', start);
        if (end == std::string::npos) end = uri.size();
        const std::string attribute = uri.substr(start, end - start);
        if (attribute.starts_with(kModulePath)) {
            modulePath = attribute.substr(kModulePath.size());
        } else if (!attribute.empty()) {
            kept += (kept.empty() ? "" : "&") + attribute;
        }
        start = end + 1;
    }
    uri = uri.substr(0, query) + (kept.empty() ? "" : "?" + kept);
    return modulePath;
}

std::string LibraryReason() {
    const unsigned long error = ERR_get_error();
    ERR_clear_error();
    if (error == 0) return "no reason given";
    const char* reason = ERR_reason_error_string(error);
    return reason != nullptr ? reason : "no reason given";
}

// The engine, loaded once and kept for the life of the process. Its keys' operations run in
// the token's module, which has to stay loaded with them; and libp11 0.4.12 makes objects it
// never frees when its engine is torn down after a key failed to load.
ENGINE* LoadEngine(const std::string& uri) {
    static ENGINE* const engine = [] {
        ENGINE_load_builtin_engines();
        ENGINE* loaded = ENGINE_by_id("pkcs11");
        ERR_clear_error();
        // It prints its own diagnostics unless told not to; qlsign's errors say it all.
        if (loaded != nullptr) ENGINE_ctrl_cmd(loaded, "QUIET", 0, nullptr, nullptr, 0);
        ERR_clear_error();
        return loaded;
    }();
    if (engine == nullptr) {
        throw KeyError(uri +
                       ": OpenSSL's pkcs11 engine is not installed (Debian package "
                       "libengine-pkcs11-openssl)");
    }
    return engine;
}

}  // namespace

PrivateKey PrivateKey::LoadFromToken(const std::string& uri) {
    std::string keyUri = uri;
    const std::string modulePath = TakeModulePath(keyUri);

    ENGINE* const engine = LoadEngine(uri);
    // The engine takes its module once, when it starts; later keys come from the same module.
    static std::optional<std::string> startedWith;
    if (startedWith && *startedWith != modulePath) {
        throw KeyError(uri + ": the pkcs11 engine already uses the module " +
                       (startedWith->empty() ? std::string("of its default") : *startedWith));
    }
    if (!startedWith) {
        if (!modulePath.empty() &&
            ENGINE_ctrl_cmd_string(engine, "MODULE_PATH", modulePath.c_str(), 0) != 1) {
            throw KeyError(uri + ": the pkcs11 engine refuses the module " + modulePath + ": " +
                           LibraryReason());
        }
        if (const char* pin = std::getenv("QLSIGN_PKCS11_PIN");
            pin != nullptr && ENGINE_ctrl_cmd_string(engine, "PIN", pin, 0) != 1) {
            throw KeyError(uri + ": the pkcs11 engine does not take the PIN: " + LibraryReason());
        }
        if (ENGINE_init(engine) != 1) {
            throw KeyError(uri + ": the pkcs11 engine cannot load its module" +
                           (modulePath.empty() ? std::string() : " " + modulePath) + ": " +
                           LibraryReason());
        }
        startedWith = modulePath;
    }

    EVP_PKEY* key = ENGINE_load_private_key(engine, keyUri.c_str(), nullptr, nullptr);
    if (key == nullptr) {
        ERR_clear_error();
        throw KeyError(uri + ": no such private key in the token, or the token refused the PIN");
    }
    PrivateKey result(std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free));
    result.Public();
    return result;
}

}  // namespace QLSign
