// Signing keys held in a PKCS#11 token. OpenSSL 3 reaches tokens through the pkcs11 engine
// (Debian: libengine-pkcs11-openssl); the engine interface is deprecated in favour of
// providers, but it is what the distribution ships for tokens.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ui.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "KeyFiles.h"
#include "SharedLibrary.h"
#include "TokenDiagnosis.h"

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

// The PIN the engine is given: the URI's pin-value, or else QLSIGN_PKCS11_PIN.
std::optional<std::string> GivenPin(const std::string& uri) {
    const std::size_t query = uri.find('?');
    if (query != std::string::npos) {
        for (std::size_t start = query + 1; start <= uri.size();) {
            std::size_t end = uri.find('&', start);
            if (end == std::string::npos) end = uri.size();
            const std::string attribute = uri.substr(start, end - start);
            if (attribute.starts_with("pin-value=")) return attribute.substr(10);
            start = end + 1;
        }
    }
    if (const char* pin = std::getenv("QLSIGN_PKCS11_PIN")) return std::string(pin);
    return std::nullopt;
}

// The PKCS#11 return value that the engine recorded from its module, taken off OpenSSL's error
// queue with the rest of it: libp11 puts a module's failure there under its library "PKCS#11
// module", with the CKR_ value as the reason.
std::optional<unsigned long> TakeModuleResult() {
    std::optional<unsigned long> result;
    for (unsigned long error = ERR_get_error(); error != 0; error = ERR_get_error()) {
        const char* library = ERR_lib_error_string(error);
        if (library != nullptr && std::string_view(library) == "PKCS#11 module") {
            result = ERR_GET_REASON(error);
        }
    }
    return result;
}

std::string Diagnosis(const std::string& uri, const std::string& modulePath) {
    const std::optional<unsigned long> moduleResult = TakeModuleResult();
    const std::optional<std::string> pin = GivenPin(uri);
    return DiagnoseTokenKey(uri, modulePath, pin ? &*pin : nullptr, moduleResult);
}

// Answers every prompt of the engine with a failure: a PIN comes from the URI or the
// environment, never from the terminal, so that a pipeline never stops to wait.
UI_METHOD* NoPrompts() {
    static UI_METHOD* const method = [] {
        UI_METHOD* made = UI_create_method("qlsign: no prompts");
        if (made != nullptr) {
            UI_method_set_reader(made, [](UI*, UI_STRING*) { return 0; });
        }
        return made;
    }();
    return method;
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
        // The engine would print the loader's complaint itself; a module that cannot be
        // loaded is told here instead, with the loader's reason.
        if (!modulePath.empty() && !SharedLibrary(modulePath).Opened()) {
            throw KeyError(uri + ": " + Diagnosis(uri, modulePath));
        }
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
            const std::string reason = LibraryReason();
            throw KeyError(uri + ": " +
                           (modulePath.empty()
                                ? "the pkcs11 engine cannot load its default module: " + reason
                                : Diagnosis(uri, modulePath)));
        }
        startedWith = modulePath;
    }

    EVP_PKEY* key = ENGINE_load_private_key(engine, keyUri.c_str(), NoPrompts(), nullptr);
    if (key == nullptr) {
        throw KeyError(uri + ": " + Diagnosis(uri, modulePath));
    }
    PrivateKey result(std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free));
    result.Public();
    return result;
}

}  // namespace QLSign
