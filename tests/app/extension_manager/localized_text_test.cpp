/*
 * Checks how a text is found from the tables in a bundle's resources folder and how the list of
 * preferred languages is derived from the environment. The tests write small tables to a temporary
 * bundle, or replace the locale variables for one scope, and the last one reads the application's
 * real table.
 */
#include "app/localized_text.h"
#include "app/temporary_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace lumeport;

namespace {

// Clears the four locale variables, sets only the given ones and restores the old state at the end
// of the scope, so the machine's own locale cannot change a result.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* old = std::getenv(name);
            // An absent value records that the variable was unset, which differs from being set to
            // an empty text.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values) ::setenv(name, value, 1);
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1); else ::unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace

TEST(LocalizedTexts, LooksUpThePreferredLanguagesThenEnglishThenGivesTheKey) {
    TemporaryFolder folder;
    std::filesystem::create_directories(folder.path() / "resources");
    std::ofstream(folder.path() / "info.json") << "{}";
    std::ofstream(folder.path() / "resources" / "texts.en.json") << R"({"A": "a-en", "B": "b-en", "N": 3})";
    std::ofstream(folder.path() / "resources" / "texts.de.json") << R"({"A": "a-de"})";
    std::ofstream(folder.path() / "resources" / "texts.fr.json") << "not json";
    const auto bundle = Bundle::at(folder.path());
    ASSERT_TRUE(bundle);

    // There is no table for de_AT, so the search goes on to de. "A" is found there, "B" only in
    // the English table.
    const LocalizedTexts german(*bundle, "texts", {"de_AT", "de"});
    EXPECT_EQ(german.text("A"), "a-de");
    EXPECT_EQ(german.text("B"), "b-en");
    EXPECT_EQ(german.text("MISSING"), "MISSING");
    EXPECT_EQ(german.text("N"), "N") << "a value that is no text is no translation";

    const LocalizedTexts french(*bundle, "texts", {"fr"});
    EXPECT_EQ(french.text("A"), "a-en") << "an unreadable file is skipped";
}

TEST(LocalizedTexts, PreferredLanguagesComeFromTheLocaleVariables) {
    {
        ScopedEnvironment env({{"LANG", "de_DE.UTF-8"}});
        // The codeset after the dot is dropped, and the bare language follows the regional form.
        EXPECT_EQ(LocalizedTexts::preferredLanguages(), (std::vector<std::string>{"de_DE", "de"}));
    }
    {
        ScopedEnvironment env({{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "pt_BR.UTF-8@euro"}, {"LANGUAGE", "fr:de"}});
        // LANGUAGE comes first, split at the colon. LC_MESSAGES then takes precedence over LANG,
        // so en_US does not appear, and both ".UTF-8" and "@euro" are cut off.
        EXPECT_EQ(LocalizedTexts::preferredLanguages(),
                  (std::vector<std::string>{"fr", "de", "pt_BR", "pt"}));
    }
    {
        // LANGUAGE does not apply under the C locale.
        ScopedEnvironment env({{"LANG", "C"}, {"LANGUAGE", "fr"}});
        EXPECT_TRUE(LocalizedTexts::preferredLanguages().empty());
    }
}

TEST(LocalizedTexts, TheApplicationTableHasTheIntroductionTexts) {
    // With no preferred language the lookup goes straight to the English table.
    const LocalizedTexts texts(Bundle::current(), kAppTextsTable, {});
    EXPECT_NE(texts.text("INTRODUCTION_MESSAGE"), "INTRODUCTION_MESSAGE");
    EXPECT_EQ(texts.text("INTRODUCTION_BUTTON"), "Allow");
}
