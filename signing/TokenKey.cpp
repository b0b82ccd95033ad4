// Signing keys held in a PKCS#11 token. OpenSSL 3 reaches tokens through the pkcs11 engine
// (Debian: libengine-pkcs11-openssl); the engine interface is deprecated in favour of
// providers, but it is what the distribution ships for tokens.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdlib>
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

struct EngineHandle {
    ENGINE* engine = nullptr;
    bool initialised = false;
    ~EngineHandle() {
        if (initialised) ENGINE_finish(engine);
        if (engine != nullptr) ENGINE_free(engine);
    }
};

}  // namespace

PrivateKey PrivateKey::LoadFromToken(const std::string& uri) {
    std::string keyUri = uri;
    const std::string modulePath = TakeModulePath(keyUri);

    auto handle = std::make_shared<EngineHandle>();
    ENGINE_load_builtin_engines();
    handle->engine = ENGINE_by_id("pkcs11");
    if (handle->engine == nullptr) {
        ERR_clear_error();
        throw KeyError(uri +
                       ": OpenSSL's pkcs11 engine is not installed (Debian package "
                       "libengine-pkcs11-openssl)");
    }
    // The engine prints its own diagnostics unless told not to; the error below says it all.
    ENGINE_ctrl_cmd(handle->engine, "QUIET", 0, nullptr, nullptr, 0);
    ERR_clear_error();
    if (!modulePath.empty() &&
        ENGINE_ctrl_cmd_string(handle->engine, "MODULE_PATH", modulePath.c_str(), 0) != 1) {
        throw KeyError(uri + ": the pkcs11 engine refuses the module " + modulePath + ": " +
                       LibraryReason());
    }
    if (const char* pin = std::getenv("QLSIGN_PKCS11_PIN");
        pin != nullptr && ENGINE_ctrl_cmd_string(handle->engine, "PIN", pin, 0) != 1) {
        throw KeyError(uri + ": the pkcs11 engine does not take the PIN: " + LibraryReason());
    }
    if (ENGINE_init(handle->engine) != 1) {
        throw KeyError(uri + ": the pkcs11 engine cannot load its module" +
                       (modulePath.empty() ? std::string() : " " + modulePath) + ": " +
                       LibraryReason());
    }
    handle->initialised = true;

    EVP_PKEY* key = ENGINE_load_private_key(handle->engine, keyUri.c_str(), nullptr, nullptr);
    if (key == nullptr) {
        ERR_clear_error();
        throw KeyError(uri + ": no such private key in the token, or the token refused the PIN");
    }
    // The key's operations run in the engine's module, which has to stay loaded with it.
    PrivateKey result(std::shared_ptr<EVP_PKEY>(key, [handle](EVP_PKEY* k) { EVP_PKEY_free(k); }));
    result.Public();
    return result;
}

}  // namespace QLSign
