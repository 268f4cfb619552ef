/*
 * Converts the shared settings between their JSON text and a document of values, a change counter
 * and a short journal. Parsing starts from an empty document and fills in the parts that have the
 * right type, so damaged text still gives a usable result plus a description of its faults.
 * Applying changes edits the values and journals them under rising numbers, and serializing writes
 * the same members that parsing looks for. Nothing here locks or touches a file.
 */
#include "app/settings/settings_document.h"

#include <algorithm>

namespace lumeport {

namespace {

constexpr const char* kValuesMember = "values";
constexpr const char* kSequenceMember = "sequence";
constexpr const char* kJournalMember = "journal";
constexpr const char* kKeyMember = "key";
constexpr const char* kValueMember = "value";

// Stored documents nest three levels deep. Far deeper text is not settings,
// and copying or printing it would recurse once per level.
constexpr std::size_t kMaximumNesting = 32;

// Whether brackets outside strings nest deeper than kMaximumNesting. Checked
// before parsing; malformed text is left for the parser to reject.
bool nestsTooDeeply(std::string_view text) {
    // Tracks strings and escapes so that a bracket inside a string is not counted: for {"a":"[["}
    // the depth stays at 1.
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The 32nd open bracket still passes and the 33rd ends the scan.
            if (++depth > kMaximumNesting) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A closing bracket at depth 0 is ignored, as the unsigned counter would otherwise
            // wrap to a huge value and the next opening bracket would no longer count properly.
            --depth;
        }
    }
    return false;
}

// Joins several faults with "; ", so one parse can report them all. A null problem means the
// caller does not want the text.
void note(std::string* problem, const std::string& text) {
    if (problem == nullptr) return;
    if (!problem->empty()) *problem += "; ";
    *problem += text;
}

// An entry needs an unsigned sequence and a string key. A missing value member is not a fault: it
// leaves change.value empty, which stands for a removed key.
std::optional<SettingsJournalEntry> readJournalEntry(const nlohmann::json& item) {
    if (!item.is_object()) return std::nullopt;
    const auto sequence = item.find(kSequenceMember);
    const auto key = item.find(kKeyMember);
    if (sequence == item.end() || !sequence->is_number_unsigned()) return std::nullopt;
    if (key == item.end() || !key->is_string()) return std::nullopt;
    SettingsJournalEntry entry;
    entry.sequence = sequence->get<std::uint64_t>();
    entry.change.key = key->get<std::string>();
    if (const auto value = item.find(kValueMember); value != item.end()) entry.change.value = *value;
    return entry;
}

} // namespace

SettingsDocument SettingsDocument::parse(std::string_view text, std::string* problem) {
    SettingsDocument document;
    if (text.empty()) {
        note(problem, "the settings file is empty");
        return document;
    }
    if (nestsTooDeeply(text)) {
        note(problem, "the settings file nests too deeply");
        return document;
    }
    // With exceptions off, bad JSON comes back as a discarded value, which has to be tested before
    // anything else is read from root.
    const nlohmann::json root = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded()) {
        note(problem, "the settings file is not valid JSON");
        return document;
    }
    if (!root.is_object()) {
        note(problem, "the settings file does not hold a JSON object");
        return document;
    }

    if (const auto values = root.find(kValuesMember); values != root.end()) {
        if (values->is_object()) {
            for (const auto& [key, value] : values->items()) document.values.emplace(key, value);
        } else {
            note(problem, "the settings values are not a JSON object");
        }
    }

    if (const auto journal = root.find(kJournalMember); journal != root.end()) {
        if (journal->is_array()) {
            // Starting at 0 makes a first entry numbered 0 malformed too, which fits apply(),
            // whose first number is 1. Entries 4, 7, 7 fail at the third, and the two already read
            // are dropped with it.
            std::uint64_t previous = 0;
            for (const auto& item : *journal) {
                auto entry = readJournalEntry(item);
                // Entries must rise; anything else is not a journal this
                // system wrote, and keeping it could replay changes twice.
                if (!entry || entry->sequence <= previous) {
                    note(problem, "the settings journal holds a malformed entry");
                    document.journal.clear();
                    break;
                }
                previous = entry->sequence;
                document.journal.push_back(std::move(*entry));
            }
        } else {
            note(problem, "the settings journal is not a JSON array");
        }
    }
    // Keeps the newest entries: of 40, the first 8 are erased.
    if (document.journal.size() > kJournalCapacity) {
        document.journal.erase(document.journal.begin(),
                               document.journal.end() - static_cast<std::ptrdiff_t>(kJournalCapacity));
    }

    if (const auto sequence = root.find(kSequenceMember); sequence != root.end()) {
        if (sequence->is_number_unsigned()) {
            document.sequence = sequence->get<std::uint64_t>();
        } else {
            note(problem, "the settings sequence is not an unsigned integer");
        }
    }
    // The counter never stays behind its own journal, so that the next
    // change is numbered after every recorded one.
    if (!document.journal.empty()) document.sequence = std::max(document.sequence, document.journal.back().sequence);
    return document;
}

std::string SettingsDocument::serialize() const {
    nlohmann::json root = nlohmann::json::object();
    nlohmann::json valuesObject = nlohmann::json::object();
    for (const auto& [key, value] : values) valuesObject[key] = value;
    root[kValuesMember] = std::move(valuesObject);
    root[kSequenceMember] = sequence;
    nlohmann::json journalArray = nlohmann::json::array();
    for (const auto& entry : journal) {
        nlohmann::json item = {{kSequenceMember, entry.sequence}, {kKeyMember, entry.change.key}};
        // The member is left out for a removal, so that readJournalEntry() reads it back as one.
        if (entry.change.value) item[kValueMember] = *entry.change.value;
        journalArray.push_back(std::move(item));
    }
    root[kJournalMember] = std::move(journalArray);
    return root.dump(2) + "\n";
}

// With sequence 7 and a = 1 stored, the changes a = 1, b = 2, remove b skip the first and journal
// the others as 8 and 9. The result is 2, although the values end as they began.
std::size_t SettingsDocument::apply(const std::vector<SettingsChange>& changes) {
    std::size_t applied = 0;
    for (const auto& change : changes) {
        const auto found = values.find(change.key);
        if (change.value) {
            if (found != values.end() && found->second == *change.value) continue;
            values[change.key] = *change.value;
        } else {
            if (found == values.end()) continue;
            values.erase(found);
        }
        journal.push_back({++sequence, change});
        ++applied;
    }
    // Trimming waits until the whole batch is in, so the returned count may exceed the number of
    // entries that remain.
    if (journal.size() > kJournalCapacity) {
        journal.erase(journal.begin(), journal.end() - static_cast<std::ptrdiff_t>(kJournalCapacity));
    }
    return applied;
}

std::optional<SettingsValue> SettingsDocument::value(const std::string& key) const {
    const auto found = values.find(key);
    if (found == values.end()) return std::nullopt;
    return found->second;
}

} // namespace lumeport
