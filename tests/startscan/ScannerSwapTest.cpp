// The scanner program is changed right after the start-scan command has checked it, before it
// is started: whatever is then at the scanner's path must not run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "ArgumentRecord.h"
#include "Descendants.h"
#include "FakeProductServices.h"
#include "GetMBPlugin.h"
#include "Loader.h"
#include "PluginHost.h"
#include "QLSignVerify.h"
#include "TempDirectory.h"

namespace {

// Runs once, right after the next signature check of the scanner.
std::function<void()> afterCheck;

}  // namespace

// In place of the product utility library's check (a definition in the executable wins): the
// real check, then the attack.
bool Quellon::Utilities::Loader::VerifySignedFile(const std::wstring& path) {
    const bool verified = QLSignVerifyFile(path.c_str(), nullptr) == 1;
    if (afterCheck) std::exchange(afterCheck, nullptr)();
    return verified;
}

namespace {

namespace fs = std::filesystem;
using Quellon::Utilities::DiContainer;

class ScannerSwapTest : public testing::Test {
  public:
    void SetUp() override {
        product = directory.Path() / "product";
        directory.Write(product / "profiles.json", "[]");
        scanner = directory.CopyProgram(SIGNED_RECORD_ARGUMENTS_PATH, product / "scanner");
        StartScanTest::RegisterServices(
            std::make_shared<StartScanTest::FakeDirectories>(product.wstring()),
            std::make_shared<StartScanTest::FakeTexts>([] { return std::wstring(L"scanner"); }));
    }
    void TearDown() override { DiContainer::Clear(); }

    std::string Impostor() const {
        return "#!/bin/sh\ntouch '" + (directory.Path() / "impostor.ran").string() + "'\n";
    }

    TestSupport::TempDirectory directory;
    fs::path product;
    fs::path scanner;
};

TEST_F(ScannerSwapTest, WhatReplacesTheScannerAfterItsCheckIsNeverStarted) {
    struct Case {
        const char* what;
        std::function<void(ScannerSwapTest&)> attack;
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"an unsigned program renamed over it",
         [](ScannerSwapTest& t) {
             const auto staged = t.directory.Write("staged", t.Impostor());
             fs::permissions(staged, fs::perms::owner_all, fs::perm_options::add);
             fs::rename(staged, t.scanner);
         }},
        {"its file rewritten in place",
         [](ScannerSwapTest& t) {
             const int file = ::open(t.scanner.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
             ASSERT_GE(file, 0);
             const std::string text = t.Impostor();
             EXPECT_EQ(::write(file, text.data(), text.size()), static_cast<ssize_t>(text.size()));
             ::close(file);
         }},
        {"a signed copy of another user's renamed over it",
         [](ScannerSwapTest& t) {
             const auto staged = t.directory.CopyProgram(SIGNED_RECORD_ARGUMENTS_PATH, "planted");
             ASSERT_EQ(::chown(staged.c_str(), 65534, 65534), 0);
             fs::rename(staged, t.scanner);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) continue;
        fs::remove(scanner);
        directory.CopyProgram(SIGNED_RECORD_ARGUMENTS_PATH, scanner);
        afterCheck = [&] { c.attack(*this); };

        TestSupport::Descendants started;
        Host::PluginHost host(&GetMBPlugin);
        auto request = Host::HostMessage::Request(L"scanner.startscan");
        request->SetValue(L"payload.profile", L"");
        const auto outcome = host.Deliver(request);

        EXPECT_EQ(afterCheck, nullptr) << "the scanner was not checked";
        ASSERT_EQ(outcome.replies.size(), 1u);
        EXPECT_FALSE(outcome.replies[0]->Success());
        // Whatever the start left running has ended, so anything it would write is written.
        started.WaitForAll();
        EXPECT_FALSE(fs::exists(directory.Path() / "impostor.ran"));
        EXPECT_FALSE(fs::exists(scanner.string() + ".record"));
    }
}

// Without an attack the same set-up starts the scanner: the refusals above are the attack's.
TEST_F(ScannerSwapTest, TheUntouchedScannerStarts) {
    Host::PluginHost host(&GetMBPlugin);
    const auto outcome = host.Deliver(Host::HostMessage::Request(L"scanner.startscan"));
    ASSERT_EQ(outcome.replies.size(), 1u);
    EXPECT_TRUE(outcome.replies[0]->Success());
    EXPECT_TRUE(StartScanTest::WaitForRecord(scanner));
}

}  // namespace
