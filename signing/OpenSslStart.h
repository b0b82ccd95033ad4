#pragma once

namespace QLSign {

// Starts OpenSSL for this module without its configuration: no openssl.cnf, neither the
// compiled-in one nor one that OPENSSL_CONF names, and so no provider or engine that such a
// file would load. Called before any other OpenSSL use by the programs and by the verifier's
// entry, so that what the environment or the file system holds changes nothing here. OpenSSL
// starts once per process and libcrypto: where the process shares one libcrypto (Linux), the
// first start wins, so a host that loaded a configuration before the plug-in's first
// verification keeps it, and one that asks for it later gets none (nor OpenSSL's clean-up at
// exit, which no module that can be unloaded may register). Returns false when OpenSSL
// could not start (out of memory); never throws; safe on several threads.
bool StartOpenSsl() noexcept;

}  // namespace QLSign
