#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumeport {

// User-visible texts looked up by key. Each language is one JSON object of
// key/text pairs in the bundle's resources, "<table>.<language>.json"; the
// first language of the user's preference that has a table is used, English
// otherwise.
class LocalizedStrings {
public:
    LocalizedStrings() = default;
    explicit LocalizedStrings(std::map<std::string, std::string> texts) : texts_(std::move(texts)) {}

    // Loads table from resourcesFolder for the first of languages that has
    // it (then "en"). A missing or unreadable table gives no texts.
    static LocalizedStrings load(const std::filesystem::path& resourcesFolder, const std::string& table,
                                 const std::vector<std::string>& languages);

    // The user's preferred languages from LANGUAGE, LC_ALL, LC_MESSAGES and
    // LANG: "de_DE.UTF-8" gives "de_DE", then "de".
    static std::vector<std::string> preferredLanguages();

    // The text for key; the key itself when the table has none.
    std::string text(const std::string& key) const;
    bool contains(const std::string& key) const { return texts_.count(key) != 0; }

private:
    std::map<std::string, std::string> texts_;
};

} // namespace lumeport
