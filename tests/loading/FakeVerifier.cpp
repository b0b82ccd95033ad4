#include "FakeVerifier.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "QLSignVerify.h"

namespace FakeVerifier {
namespace {

// Built first and destroyed last, so that a call made after the module handler's teardown,
// from a later destructor of the same module, still finds it.
struct State {
    std::mutex mutex;
    std::condition_variable arrived;
    std::int16_t answer = 1;
    std::int32_t answerCode = 0;
    int holdUntil = 0;
    int inside = 0;
    int calls = 0;
    std::wstring lastPath;
};
[[gnu::init_priority(101)]] State state;

}  // namespace

void Answer(std::int16_t result, std::int32_t code, int holdUntilCallers) {
    std::lock_guard lock(state.mutex);
    state.answer = result;
    state.answerCode = code;
    state.holdUntil = holdUntilCallers;
    state.inside = 0;
}

int Calls() {
    std::lock_guard lock(state.mutex);
    return state.calls;
}

std::wstring LastPath() {
    std::lock_guard lock(state.mutex);
    return state.lastPath;
}

}  // namespace FakeVerifier

std::int16_t QLSignVerifyFile(const wchar_t* path, std::int32_t* errorCode) {
    using namespace FakeVerifier;
    std::unique_lock lock(state.mutex);
    ++state.calls;
    state.lastPath = path;
    ++state.inside;
    state.arrived.notify_all();
    state.arrived.wait_for(lock, std::chrono::seconds(5),
                           [] { return state.inside >= state.holdUntil; });
    if (errorCode != nullptr) *errorCode = state.answerCode;
    return state.answer;
}
