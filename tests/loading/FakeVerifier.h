#pragma once

#include <cstdint>
#include <functional>
#include <string>

// A stand-in for the QLSign verifier that the loading tests control: it answers as told,
// counts its calls, keeps the bytes it was given and can hold callers until enough are inside.
namespace FakeVerifier {

// Every later call answers `result` with `code`; with `holdUntilCallers` above 1, each call
// waits (at most a few seconds) until that many calls are inside at once.
void Answer(std::int16_t result, std::int32_t code, int holdUntilCallers = 0);
// The next call runs `action` once it has read the bytes, before it answers; what the action
// throws leaves the call.
void OnNextCall(std::function<void()> action);
int Calls();
// The bytes that the last call was given.
std::string LastContents();

}  // namespace FakeVerifier
