// An OpenSSL provider module as an attacker would plant one for a configuration to name: the
// moment it is loaded, before OpenSSL asks it for anything, it appends a line to the file that
// QUELLON_PLANTED_MARKER names, so that a test sees whether anything ever loaded it.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void Mark() {
    const char* marker = std::getenv("QUELLON_PLANTED_MARKER");
    if (marker == nullptr) return;
    if (std::FILE* file = std::fopen(marker, "a")) {
        std::fputs("planted provider loaded\n", file);
        std::fclose(file);
    }
}

}  // namespace

// The provider's entry point; it refuses to start, which changes nothing about having run.
extern "C" __attribute__((visibility("default"))) int OSSL_provider_init(const void*, const void*,
                                                                         const void**, void**) {
    return 0;
}
