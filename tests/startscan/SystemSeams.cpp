/*
 * Answers Tools::Run and Loader::VerifySignedFile from one process-wide state and records their
 * arguments in call order. A test calls Reset, sets the answers it wants, runs the command and
 * reads the recorded calls back as copies. One mutex guards the state in each of these functions.
 */
#include "SystemSeams.h"

#include "Loader.h"
#include "Tools.h"

namespace StartScanTest {
namespace {

struct State {
    std::mutex mutex;
    std::vector<SystemSeams::RunCall> runs;
    std::vector<std::wstring> verified;
    unsigned long runResult = 4242;
    std::function<bool(const std::wstring&)> verify = [](const std::wstring&) { return true; };
};

State& Seams() {
    static State state;
    return state;
}

}  // namespace

// The state outlives a single test, so answers and calls carry over until this runs. The defaults
// repeat the initial values in State and must be kept equal to them.
void SystemSeams::Reset() {
    auto& state = Seams();
    std::lock_guard lock(state.mutex);
    state.runs.clear();
    state.verified.clear();
    state.runResult = 4242;
    state.verify = [](const std::wstring&) { return true; };
}

std::vector<SystemSeams::RunCall> SystemSeams::Runs() {
    std::lock_guard lock(Seams().mutex);
    return Seams().runs;
}

std::vector<std::wstring> SystemSeams::Verified() {
    std::lock_guard lock(Seams().mutex);
    return Seams().verified;
}

void SystemSeams::SetRunResult(unsigned long pid) {
    std::lock_guard lock(Seams().mutex);
    Seams().runResult = pid;
}

void SystemSeams::SetVerifier(std::function<bool(const std::wstring&)> verify) {
    std::lock_guard lock(Seams().mutex);
    Seams().verify = std::move(verify);
}

}  // namespace StartScanTest

namespace Quellon::Utilities {

unsigned long Tools::Run(const std::wstring& program, const std::wstring& arguments) {
    auto& state = StartScanTest::Seams();
    std::lock_guard lock(state.mutex);
    state.runs.push_back({program, arguments});
    return state.runResult;
}

bool Loader::VerifySignedFile(const std::wstring& path) {
    auto& state = StartScanTest::Seams();
    std::lock_guard lock(state.mutex);
    state.verified.push_back(path);
    // The verifier runs with the mutex held, so it must not call back into SystemSeams.
    return state.verify(path);
}

}  // namespace Quellon::Utilities
