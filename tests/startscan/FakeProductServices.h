/*
 * Stands in for the two product services that the plug-in resolves from DiContainer. A test builds
 * the fakes, hands them to RegisterServices and keeps its own pointers, through which it can
 * change the scanner's file name or read the counter later. The container is global, so a test
 * should clear it when done.
 */
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "DiContainer.h"
#include "IMasterTextReader.h"
#include "IProductDirectories.h"

namespace StartScanTest {

struct FakeDirectories final : Quellon::Utilities::IProductDirectories {
    explicit FakeDirectories(std::wstring directory) : directory(std::move(directory)) {}
    std::wstring GetProductDirectory() override { return directory; }
    const std::wstring directory;
};

// Answers "#FN_SCANNERMAIN" with `scannerFileName` and counts how often it was asked.
struct FakeTexts final : Quellon::Utilities::IMasterTextReader {
    explicit FakeTexts(std::function<std::wstring()> scannerFileName)
        : scannerFileName(std::move(scannerFileName)) {}
    std::wstring ReadText(const std::wstring& key) override {
        // Any other key throws before the counter changes, so the counter covers scanner name
        // reads alone.
        if (key != L"#FN_SCANNERMAIN") throw std::runtime_error("unexpected text key");
        ++scannerNameReads;
        return scannerFileName();
    }
    // Called afresh on each read, so a test may replace it after registration, even with a
    // function that throws.
    std::function<std::wstring()> scannerFileName;
    std::atomic<int> scannerNameReads{0};
};

// Replaces the registry's contents with the two services, either of which may be left out.
inline void RegisterServices(std::shared_ptr<FakeDirectories> directories,
                             std::shared_ptr<FakeTexts> texts) {
    using Quellon::Utilities::DiContainer;
    DiContainer::Clear();
    if (directories) {
        DiContainer::RegisterInstance<Quellon::Utilities::IProductDirectories>(directories);
    }
    if (texts) DiContainer::RegisterInstance<Quellon::Utilities::IMasterTextReader>(texts);
}

}  // namespace StartScanTest
