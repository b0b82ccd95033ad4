#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "CScannerProfile.h"
#include "DiContainer.h"
#include "IProductDirectories.h"
#include "ProfileListJson.h"
#include "ScanProfiles.h"

namespace {

using Quellon::Utilities::ScanProfile;

// Profiles of every type in an order unrelated to the type order table, with text that needs
// escaping, as a product with many custom profiles would hold them.
std::vector<ScanProfile> MakeProfiles(std::int64_t count) {
    std::vector<ScanProfile> profiles(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        auto& p = profiles[static_cast<std::size_t>(i)];
        p.name = L"Custom scan " + std::to_wstring(i) + L" / D:\\Data";
        // The multiplier scatters the numbers, so descriptions do not rise with the index: 0,
        // 7919, 15838, and at i = 13 the product 102947 wraps to 2944.
        p.description = L"Folders of project \"" + std::to_wstring(i * 7919 % 100003) +
                        L"\" \u2013 archives included, \u00E9t\u00E9";
        p.file = L"custom-" + std::to_wstring(i) + L".qlp";
        // 7 and 19 share no factor, so any 19 consecutive profiles take each value from 0 to 18
        // once: 0, 7, 14, 2, 9 and so on.
        p.type = static_cast<Quellon::Utilities::EProfileType>((i * 7) % 19);  // 18 is unlisted
        p.excluded = i % 50 == 0;
    }
    return profiles;
}

class MemorySource : public Quellon::Utilities::IScanProfiles {
  public:
    explicit MemorySource(std::vector<ScanProfile> profiles) : profiles(std::move(profiles)) {}
    // Returns a copy, so each call yields the same records and the copying counts in the time of
    // whatever calls it.
    std::vector<ScanProfile> GetAllProfiles() override { return profiles; }
    std::wstring Create(const ScanProfile&) override { return {}; }

  private:
    std::vector<ScanProfile> profiles;
};

// What a profile-list request does once it has the catalogue: reload, then write.
std::wstring BuildDocument(CScannerProfile& catalogue) {
    return ProfileListDocument(catalogue.LoadProfileList());
}

void DocumentFromRecords(benchmark::State& state) {
    CScannerProfile catalogue(std::make_shared<MemorySource>(MakeProfiles(state.range(0))));
    std::size_t size = 0;
    for (auto _ : state) {
        auto document = BuildDocument(catalogue);
        size = document.size();
        benchmark::DoNotOptimize(document);
    }
    state.SetComplexityN(state.range(0));
    // kIsRate divides the total by the elapsed time: 20 iterations over 1000 profiles in 2 seconds
    // give 10000 per second.
    state.counters["profiles/s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
    state.counters["chars"] = static_cast<double>(size);
}
BENCHMARK(DocumentFromRecords)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

// The two halves of DocumentFromRecords: the catalogue's reload, and writing its list.
void CatalogueLoad(benchmark::State& state) {
    CScannerProfile catalogue(std::make_shared<MemorySource>(MakeProfiles(state.range(0))));
    for (auto _ : state) benchmark::DoNotOptimize(catalogue.LoadProfileList());
    state.SetComplexityN(state.range(0));
}
BENCHMARK(CatalogueLoad)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void DocumentWrite(benchmark::State& state) {
    CScannerProfile catalogue(std::make_shared<MemorySource>(MakeProfiles(state.range(0))));
    // Loaded once outside the loop, so that the iterations time the writing alone.
    const auto list = catalogue.LoadProfileList();
    for (auto _ : state) benchmark::DoNotOptimize(ProfileListDocument(list));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(DocumentWrite)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

struct Directory : Quellon::Utilities::IProductDirectories {
    std::wstring directory;
    std::wstring GetProductDirectory() override { return directory; }
};

// The whole request path below the bus: reading and checking profiles.json, then the document.
void DocumentFromStore(benchmark::State& state) {
    // The process id keeps benchmark processes that run at the same time out of each other's
    // folder.
    const auto product =
        std::filesystem::temp_directory_path() / ("profile-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(product);
    auto directory = std::make_shared<Directory>();
    directory->directory = product.wstring();
    Quellon::Utilities::DiContainer::RegisterInstance<Quellon::Utilities::IProductDirectories>(
        directory);
    {
        // The block ends the stream's life, which flushes and closes the file before the catalogue
        // reads it.
        std::ofstream store(product / "profiles.json");
        store << "[\n";
        for (std::int64_t i = 0; i < state.range(0); ++i) {
            store << (i ? ",\n" : "") << "{\"name\": \"Custom scan " << i
                  << " \\/ D:\\\\Data\", \"description\": \"Folders \\u2013 " << i
                  << "\", \"file\": \"custom-" << i << ".qlp\", \"type\": " << (i * 7) % 19
                  << ", \"excluded\": " << (i % 50 == 0) << "}";
        }
        store << "\n]\n";
    }
    CScannerProfile catalogue(nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(BuildDocument(catalogue));
    state.SetComplexityN(state.range(0));
    // The library may call this function several times in one process, under the same folder name,
    // so each call removes its files and registration before the next sets up its own.
    std::filesystem::remove_all(product);
    Quellon::Utilities::DiContainer::Clear();
}
BENCHMARK(DocumentFromStore)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace

BENCHMARK_MAIN();
