/*
 * Covers two helpers: finding the application's folder from the path of its executable, and
 * choosing the texts shown in the user's language. For the texts, the locale variables give an
 * ordered list of languages, and load takes one table for that list, with English and finally the
 * key itself as fallbacks.
 */
#include "uninstaller/app_bundle_path.h"
#include "uninstaller/localized_strings.h"

#include "app/temporary_folder.h"
#include "common/bundle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace lumeport {
namespace {

TEST(ApplicationBundlePathTest, IsTheFolderAboveTheExecutablesBinFolder) {
    // The second path is normalised first: x/.. and the single dot drop out, leaving
    // /opt/corvane-lumeport/bin. A bin folder directly under the root has no bundle folder above
    // it, so it gives no result, as do relative and empty paths.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/opt/corvane/lumeport/corvane-lumeport/bin/corvane-lumeport", "/opt/corvane/lumeport/corvane-lumeport"},
        {"/opt/x/../corvane-lumeport/./bin/corvane-lumeport", "/opt/corvane-lumeport"},
        // The bin/ folder must hold the executable itself.
        {"/usr/bin/tools/corvane-lumeport", std::nullopt},
        {"/opt/corvane-lumeport/corvane-lumeport", std::nullopt},
        {"/bin/corvane-lumeport", std::nullopt},
        {"relative/bin/corvane-lumeport", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [executable, bundle] : cases) {
        const auto found = applicationBundlePath(executable);
        EXPECT_EQ(found ? std::optional<std::string>(found->string()) : std::nullopt, bundle) << executable;
    }
}

TEST(LocalizedStringsTest, ShippedEnglishTableHasEveryTextTheWindowShows) {
    const auto strings = LocalizedStrings::load(Bundle::current().resourcesPath(), "uninstaller-strings", {});
    for (const char* key : {"CONFIRM_TITLE", "CONFIRM_MESSAGE", "OK", "CANCEL", "PRODUCT_NOW_UNINSTALLING",
                            "UNINSTALLATION_WAS_COMPLETED", "UNINSTALLATION_WAS_FAILED"}) {
        EXPECT_TRUE(strings.contains(key)) << key;
        EXPECT_FALSE(strings.text(key).empty()) << key;
    }
}

TEST(LocalizedStringsTest, PicksThePreferredLanguageThenEnglishThenTheKey) {
    TemporaryFolder folder;
    std::ofstream(folder.path() / "t.en.json") << R"({"A": "english", "B": "only english"})";
    std::ofstream(folder.path() / "t.de.json") << R"({"A": "deutsch", "N": 5})";
    std::ofstream(folder.path() / "t.fr.json") << "{ not json";

    // There is no table for de_AT, so the search moves on to de.
    const auto german = LocalizedStrings::load(folder.path(), "t", {"de_AT", "de"});
    EXPECT_EQ(german.text("A"), "deutsch");
    EXPECT_EQ(german.text("N"), "N"); // not a text
    EXPECT_EQ(german.text("B"), "B"); // one table per language, no mixing
    // A table that cannot be parsed is passed over like an absent one, so French ends at English.
    EXPECT_EQ(LocalizedStrings::load(folder.path(), "t", {"fr"}).text("A"), "english");
    EXPECT_EQ(LocalizedStrings::load(folder.path(), "missing", {}).text("A"), "A");
}

TEST(LocalizedStringsTest, PreferredLanguagesComeFromTheLocaleVariables) {
    for (const char* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(variable);
    setenv("LANGUAGE", "pt_BR:fr", 1);
    setenv("LC_ALL", "de_DE.UTF-8@euro", 1);
    setenv("LANG", "C", 1);
    // LANGUAGE is split at colons and comes first. A regional name is followed by its bare
    // language, and the encoding and modifier are cut off: de_DE.UTF-8@euro gives de_DE, then de.
    EXPECT_EQ(LocalizedStrings::preferredLanguages(), (std::vector<std::string>{"pt_BR", "pt", "fr", "de_DE", "de"}));
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    // LANG is still C here, and C names no language, so the list is empty.
    EXPECT_TRUE(LocalizedStrings::preferredLanguages().empty());
}

} // namespace
} // namespace lumeport
