// The shared settings file as another process (or a hand edit) may have left
// it: parsing never crashes, and whatever was read survives a rewrite
// unchanged, so the next write always leaves a valid file.

#include "app/settings/settings_document.h"
#include "fuzz_check.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace lumeport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string problem;
    SettingsDocument document =
        SettingsDocument::parse(std::string_view(reinterpret_cast<const char*>(data), size), &problem);
    document.apply({{"deactivateStatus", SettingsValue(std::uint64_t{3})}, {"isDeactivate", std::nullopt}});
    FUZZ_CHECK(document.journal.size() <= SettingsDocument::kJournalCapacity);

    std::string rewriteProblem;
    const SettingsDocument rewritten = SettingsDocument::parse(document.serialize(), &rewriteProblem);
    FUZZ_CHECK(rewriteProblem.empty());
    FUZZ_CHECK(rewritten.values == document.values);
    FUZZ_CHECK(rewritten.sequence == document.sequence);
    FUZZ_CHECK(rewritten.journal == document.journal);
    return 0;
}
