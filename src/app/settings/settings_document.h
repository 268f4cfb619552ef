#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeport {

// A value in the shared settings. The settings write Booleans and unsigned
// integers only, but a stored file may hold any JSON value; typed reads
// decide what counts.
using SettingsValue = nlohmann::json;
using SettingsDictionary = std::map<std::string, SettingsValue>;

// One change to one key: its new value, or none when the key is removed.
struct SettingsChange {
    std::string key;
    std::optional<SettingsValue> value;

    bool operator==(const SettingsChange&) const = default;
};

// A change as stored, numbered in the order the writers made it.
struct SettingsJournalEntry {
    std::uint64_t sequence = 0;
    SettingsChange change;

    bool operator==(const SettingsJournalEntry&) const = default;
};

// The stored form of the shared settings: the values, plus a short journal
// of the latest changes. The journal lets an observer in another process see
// every successive value of a key even when several writes land between two
// of its reads of the file.
struct SettingsDocument {
    static constexpr std::size_t kJournalCapacity = 32;

    SettingsDictionary values;
    // Number of the latest change ever applied; 0 for a fresh document.
    std::uint64_t sequence = 0;
    // The latest changes, oldest first, at most kJournalCapacity of them.
    std::vector<SettingsJournalEntry> journal;

    // Reads stored text. Text that is not a well-formed document (empty,
    // truncated, not JSON, parts of the wrong type) yields what could be
    // read of it, possibly nothing, and describes the fault in *problem.
    static SettingsDocument parse(std::string_view text, std::string* problem);

    std::string serialize() const;

    // Applies the changes in order. A change that leaves a key as it was is
    // skipped; every other one gets the next sequence number and a journal
    // entry. Returns the number of changes applied.
    std::size_t apply(const std::vector<SettingsChange>& changes);

    std::optional<SettingsValue> value(const std::string& key) const;
};

} // namespace lumeport
