// Cost of the shared settings on the real file storage: a written-through
// status (lock, re-read, temporary file, fsync, rename) and the reads the
// extension worker makes on every tick.

#include "app/settings/shared_defaults.h"
#include "platform/settings/json_file_settings_storage.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace lumeport;

// A temporary folder for one benchmark. Declare it before the settings that use it, so that it is
// removed after they are gone.
struct BenchFolder {
    BenchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumeport-settings-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, so the pattern holds the real name afterwards. On
        // failure path stays empty.
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~BenchFolder() {
        // Takes the error code form, so that a failed removal cannot throw out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

void BM_WriteThroughStatus(benchmark::State& state) {
    BenchFolder folder;
    auto defaults = SharedDefaults::create(JsonFileSettingsStorage::open(folder.path));
    std::uint64_t value = 0;
    for (auto _ : state) {
        // Runs through 1, 2, 3, 4, 0 and round again, so each write changes the stored value.
        defaults->setUnsignedInteger(kDeactivateStatusKey, ++value % 5);
        if (!defaults->synchronize()) state.SkipWithError("write failed");
    }
}
BENCHMARK(BM_WriteThroughStatus);

void BM_ReadRequestFlag(benchmark::State& state) {
    BenchFolder folder;
    auto defaults = SharedDefaults::create(JsonFileSettingsStorage::open(folder.path));
    defaults->setBool(kIsDeactivateKey, true);
    // Written out before the loop, so the timed part is reads alone.
    defaults->synchronize();
    for (auto _ : state) benchmark::DoNotOptimize(defaults->isDeactivate());
}
BENCHMARK(BM_ReadRequestFlag);

void BM_ParseFullJournal(benchmark::State& state) {
    SettingsDocument document;
    // Applies twice as many changes as the journal's capacity, each with a new value, so that the
    // parsed text comes from a document well past that limit.
    for (std::uint64_t i = 0; i < 2 * SettingsDocument::kJournalCapacity; ++i) {
        document.apply({{kDeactivateStatusKey, SettingsValue(i)}});
    }
    const std::string text = document.serialize();
    for (auto _ : state) benchmark::DoNotOptimize(SettingsDocument::parse(text, nullptr));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseFullJournal);

} // namespace

BENCHMARK_MAIN();
