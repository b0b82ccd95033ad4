// The control of the configuration tests: a program that starts OpenSSL the way OpenSSL
// starts by default, loading its configuration, so that a test sees that a planted
// configuration and its module are reached at all.
#include <openssl/crypto.h>

int main() {
    return OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1 ? 0 : 1;
}
