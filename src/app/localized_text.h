#pragma once

#include "common/bundle.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lumeport {

// The localized texts of a bundle. Each language of a table is one file,
// resources/<table>.<language>.json, a JSON object from key to text
// ("app-texts.en.json", "app-texts.de.json", "app-texts.pt_BR.json").
// A key is looked up in the preferred languages in order, then in English;
// a key no file has reads as the key itself.
class LocalizedTexts {
public:
    LocalizedTexts(const Bundle& bundle, std::string_view table, const std::vector<std::string>& languages);

    std::string text(std::string_view key) const;

    // The user's languages, most wanted first, from LANGUAGE (a colon
    // list), LC_ALL, LC_MESSAGES and LANG: "de_DE.UTF-8" gives "de_DE" and
    // then "de". "C" and "POSIX" name no language.
    static std::vector<std::string> preferredLanguages();

private:
    std::vector<std::map<std::string, std::string, std::less<>>> tables_;
};

// The background application's table.
inline constexpr std::string_view kAppTextsTable = "app-texts";

// The localized text for key in the application's table of the running
// bundle, in the user's languages (read once).
std::string localized(std::string_view key);

} // namespace lumeport
