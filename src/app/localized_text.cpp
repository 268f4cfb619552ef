/*
 * Turns the locale variables of the environment into an ordered list of languages, loads one table
 * of texts for each language that has a file, and answers a key from the first table that holds
 * it. Tables are read in the constructor and not changed afterwards, so lookups need no lock.
 * Trouble with a file costs only its texts: the lookup moves on to the next table and finally to
 * the key.
 */
#include "app/localized_text.h"

#include "common/log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lumeport {

namespace {

std::map<std::string, std::string, std::less<>> readTable(const std::filesystem::path& file) {
    std::map<std::string, std::string, std::less<>> table;
    std::ifstream in(file);
    if (!in) return table;
    std::stringstream text;
    text << in.rdbuf();
    // The last argument turns exceptions off; broken JSON then comes back as a discarded value,
    // which the next check catches.
    const auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        Log::error("unreadable localized texts in " + file.string());
        return table;
    }
    for (const auto& [key, value] : parsed.items()) {
        // Values that are not strings are skipped, since get<std::string>() would throw on them.
        if (value.is_string()) table.emplace(key, value.get<std::string>());
    }
    return table;
}

// Adds the full name and then the bare language: "de_DE.UTF-8@euro" is cut to "de_DE" and adds
// "de_DE" and "de".
void addLocale(std::vector<std::string>& languages, std::string locale) {
    // language[_territory][.codeset][@modifier]
    if (auto at = locale.find('@'); at != std::string::npos) locale.erase(at);
    if (auto dot = locale.find('.'); dot != std::string::npos) locale.erase(dot);
    if (locale.empty() || locale == "C" || locale == "POSIX") return;
    auto add = [&](const std::string& name) {
        // A repeated name keeps its first, more wanted place.
        if (std::find(languages.begin(), languages.end(), name) == languages.end()) languages.push_back(name);
    };
    add(locale);
    if (auto underscore = locale.find('_'); underscore != std::string::npos) add(locale.substr(0, underscore));
}

} // namespace

LocalizedTexts::LocalizedTexts(const Bundle& bundle, std::string_view table,
                               const std::vector<std::string>& languages) {
    std::vector<std::string> order = languages;
    // English goes last unless the list already names it, in which case it keeps the user's place
    // for it.
    if (std::find(order.begin(), order.end(), "en") == order.end()) order.push_back("en");
    for (const auto& language : order) {
        auto file = bundle.pathForResource(std::string(table) + "." + language, "json");
        if (file) tables_.push_back(readTable(*file));
    }
}

std::string LocalizedTexts::text(std::string_view key) const {
    for (const auto& table : tables_) {
        if (auto it = table.find(key); it != table.end()) return it->second;
    }
    return std::string(key);
}

std::vector<std::string> LocalizedTexts::preferredLanguages() {
    std::vector<std::string> languages;
    // An unset variable reads as empty, so an empty LC_ALL also falls through to LC_MESSAGES.
    auto value = [](const char* name) -> std::string {
        const char* text = std::getenv(name);
        return text ? std::string(text) : std::string();
    };
    // LANGUAGE is honoured only with a real locale selected, as gettext does.
    const std::string selected = !value("LC_ALL").empty()        ? value("LC_ALL")
                                 : !value("LC_MESSAGES").empty() ? value("LC_MESSAGES")
                                                                 : value("LANG");
    if (!selected.empty() && selected != "C" && selected != "POSIX") {
        std::stringstream list(value("LANGUAGE"));
        std::string item;
        while (std::getline(list, item, ':')) addLocale(languages, item);
    }
    // Added after the LANGUAGE entries, so it ranks below them.
    addLocale(languages, selected);
    return languages;
}

std::string localized(std::string_view key) {
    // Built on the first call, which C++ makes thread-safe; later changes to the environment have
    // no effect.
    static const LocalizedTexts texts(Bundle::current(), kAppTextsTable, LocalizedTexts::preferredLanguages());
    return texts.text(key);
}

} // namespace lumeport
