#include "FakeVerifier.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "ByteSource.h"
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
    std::string lastContents;
    std::function<void()> nextAction;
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

void OnNextCall(std::function<void()> action) {
    std::lock_guard lock(state.mutex);
    state.nextAction = std::move(action);
}

int Calls() {
    std::lock_guard lock(state.mutex);
    return state.calls;
}

std::string LastContents() {
    std::lock_guard lock(state.mutex);
    return state.lastContents;
}

}  // namespace FakeVerifier

namespace {

// One call of the stand-in: reads the bytes, counts the call, waits as told, runs the action
// and answers.
std::int16_t FakeCall(QLSign::ByteSource& contents, std::int64_t length, std::int32_t* errorCode,
                      std::string* read) {
    using namespace FakeVerifier;
    std::string bytes(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    std::size_t delivered = 0;
    if (!contents.SeekTo(0) ||
        !contents.Read(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size(), delivered)) {
        delivered = 0;
    }
    bytes.resize(delivered);
    std::function<void()> action;
    std::int16_t answer = 0;
    std::int32_t code = 0;
    {
        std::unique_lock lock(state.mutex);
        ++state.calls;
        if (read != nullptr) *read = bytes;
        state.lastContents = std::move(bytes);
        ++state.inside;
        state.arrived.notify_all();
        state.arrived.wait_for(lock, std::chrono::seconds(5),
                               [] { return state.inside >= state.holdUntil; });
        action = std::exchange(state.nextAction, nullptr);
        answer = state.answer;
        code = state.answerCode;
    }
    if (action) action();
    if (errorCode != nullptr) *errorCode = code;
    return answer;
}

}  // namespace

std::int16_t QLSignVerifySource(QLSign::ByteSource& contents, std::int64_t length,
                                std::int32_t* errorCode) {
    return FakeCall(contents, length, errorCode, nullptr);
}

// Copies what it read when it answers that the file verified, as the verifier does; the action
// runs after the read, so a change that it makes to the file never reaches the copy.
std::int16_t QLSignVerifyWhileCopying(QLSign::ByteSource& contents, std::int64_t length,
                                      QLSign::SealingCopy& copy, std::int32_t* errorCode) {
    std::string bytes;
    const std::int16_t answer = FakeCall(contents, length, errorCode, &bytes);
    if (answer != 1) return answer;
    if (!copy.Write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()) ||
        copy.Seal() == nullptr) {
        if (errorCode != nullptr) *errorCode = QLSign::kReadFailed;
        return 0;
    }
    return 1;
}
