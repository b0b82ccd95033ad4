#pragma once

#include <cstdint>
#include <string>

// A stand-in for QLSignVerifyFile that the loading tests control: it answers as told, counts
// its calls, remembers the path it was given and can hold callers until enough are inside.
namespace FakeVerifier {

// Every later call answers `result` with `code`; with `holdUntilCallers` above 1, each call
// waits (at most a few seconds) until that many calls are inside at once.
void Answer(std::int16_t result, std::int32_t code, int holdUntilCallers = 0);
int Calls();
std::wstring LastPath();

}  // namespace FakeVerifier
