#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace StartScanTest {

// The start-scan tests link in their own Tools::Run and Loader::VerifySignedFile in place of
// the companion libraries' (a definition in the executable wins over one in a shared
// library), so they can see the exact texts handed to Run and count the signature checks
// without starting a process or signing a file.
struct SystemSeams {
    struct RunCall {
        std::wstring program;
        std::wstring arguments;
    };

    static void Reset();
    static std::vector<RunCall> Runs();
    static std::vector<std::wstring> Verified();

    // What the next calls answer.
    static void SetRunResult(unsigned long pid);
    static void SetVerifier(std::function<bool(const std::wstring&)> verify);
};

}  // namespace StartScanTest
