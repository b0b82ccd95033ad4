#include "OpenSslStart.h"

#include <openssl/crypto.h>

namespace QLSign {

bool StartOpenSsl() noexcept {
    // No exit handler either: a library that is unloaded before the process ends must leave
    // none behind (on Windows, where each module links libcrypto in, it would run after the
    // module is gone). OpenSSL's own once-only start makes this safe to repeat; the flag only
    // spares its lock.
    static const bool started =
        OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    return started;
}

}  // namespace QLSign
