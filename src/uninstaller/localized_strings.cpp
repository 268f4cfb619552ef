/*
 * Loads the user interface texts from one JSON file per language and looks them up by key. The
 * languages come from the environment in order of preference, with English as the last resort.
 */
#include "uninstaller/localized_strings.h"

#include "common/log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lumeport {

namespace {

std::optional<std::map<std::string, std::string>> readTable(const std::filesystem::path& file) {
    std::ifstream stream(file);
    if (!stream) return std::nullopt;
    std::stringstream text;
    text << stream.rdbuf();
    // With exceptions off, a syntax error yields a discarded value, which is not an object, so the
    // check below covers both broken JSON and a wrong top-level type. A file that cannot be opened
    // returns earlier without a log entry, as most languages tried may have none.
    const auto json = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) {
        Log::error("unreadable localized texts: " + file.string());
        return std::nullopt;
    }
    std::map<std::string, std::string> texts;
    for (const auto& [key, value] : json.items()) {
        if (value.is_string()) texts[key] = value.get<std::string>();
    }
    return texts;
}

void addLanguage(std::vector<std::string>& languages, const std::string& locale) {
    // "de_DE.UTF-8@euro" -> "de_DE", "de"; "C" and "POSIX" name no language.
    std::string name = locale.substr(0, locale.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return;
    // The regional name comes before the plain language. Without an underscore both candidates are
    // equal and the search drops the second.
    for (const std::string& candidate : {name, name.substr(0, name.find('_'))}) {
        if (std::find(languages.begin(), languages.end(), candidate) == languages.end()) languages.push_back(candidate);
    }
}

} // namespace

LocalizedStrings LocalizedStrings::load(const std::filesystem::path& resourcesFolder, const std::string& table,
                                        const std::vector<std::string>& languages) {
    std::vector<std::string> tried = languages;
    tried.push_back("en");
    for (const auto& language : tried) {
        // The first readable table is used alone: a key it lacks is not looked up in later
        // languages.
        if (auto texts = readTable(resourcesFolder / (table + "." + language + ".json")))
            return LocalizedStrings(std::move(*texts));
    }
    Log::error("no localized texts " + table + " in " + resourcesFolder.string());
    return {};
}

std::vector<std::string> LocalizedStrings::preferredLanguages() {
    std::vector<std::string> languages;
    if (const char* list = std::getenv("LANGUAGE")) {
        std::stringstream entries(list);
        for (std::string entry; std::getline(entries, entry, ':');) addLanguage(languages, entry);
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(variable); value && *value) {
            addLanguage(languages, value);
            // Only the first variable that is set and not empty counts, even if it is "C" and adds
            // no language.
            break;
        }
    }
    return languages;
}

std::string LocalizedStrings::text(const std::string& key) const {
    const auto found = texts_.find(key);
    // A missing key is returned as the text itself, so a gap shows up on screen instead of
    // failing.
    return found == texts_.end() ? key : found->second;
}

} // namespace lumeport
