// A fixture DLL that the Windows probe imports lazily. FIXTURE_PREFIX names its functions
// (FixtureA..., FixtureB...); each tells which library answered.

#include <atomic>

#define FIXTURE_JOIN2(prefix, name) prefix##name
#define FIXTURE_JOIN(prefix, name) FIXTURE_JOIN2(prefix, name)

namespace {
// Racing first calls count here from several threads at once.
std::atomic<int> calls{0};
}  // namespace

extern "C" __declspec(dllexport) int FIXTURE_JOIN(FIXTURE_PREFIX, Identity)() {
    return FIXTURE_IDENTITY;
}

// Counts this copy's calls, so that a test can tell which calls reached the library.
extern "C" __declspec(dllexport) int FIXTURE_JOIN(FIXTURE_PREFIX, Calls)() {
    return ++calls;
}
