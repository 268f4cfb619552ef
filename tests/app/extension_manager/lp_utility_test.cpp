/*
 * Pins down the helpers of LPUtility: comparing versions, testing for digits, finding the bundled
 * extension, and naming folders, URLs and the introduction picture. Tables of cases drive the
 * functions that depend on their arguments alone, while the bundle tests build a temporary app
 * folder on disk. The locations test works through environment variables and the introduction test
 * through a run mode kept by LPUtility, so both act on state shared by the whole process.
 */
#include "app/lp_utility.h"
#include "app/temporary_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace lumeport;

namespace {

struct CompareCase {
    const char* left;
    const char* right;
    ComparisonResult expected;
};

} // namespace

// A missing component counts as "0", which makes "1.2" equal to "1.2.0" and "" equal to "0".
// Numeric parts compare by value: 9 is below 10 in "1.9" against "1.10", where text order would
// say the opposite.
TEST(LPUtilityCompareVersion, ComponentsCompareByValueWhenNumericAndAsTextOtherwise) {
    const CompareCase cases[] = {
        {"1.2", "1.2.0", ComparisonResult::orderedSame},
        {"1.2.0", "1.2", ComparisonResult::orderedSame},
        {"1.9", "1.10", ComparisonResult::orderedAscending},
        {"1.10", "1.9", ComparisonResult::orderedDescending},
        {"2", "10", ComparisonResult::orderedAscending},
        {"1a", "1b", ComparisonResult::orderedAscending},
        {"1b", "1a", ComparisonResult::orderedDescending},
        {"10a", "9a", ComparisonResult::orderedAscending},  // as text: '1' < '9'
        {"1.02", "1.2", ComparisonResult::orderedSame},
        {"", "", ComparisonResult::orderedSame},
        {"", "0", ComparisonResult::orderedSame},
        {"1.", "1", ComparisonResult::orderedSame},
        {"1.2.1", "1.2", ComparisonResult::orderedDescending},
        {"1.0.a", "1", ComparisonResult::orderedDescending},  // "a" against the missing "0", as text
        {"99999999999999999999", "99999999999999999998", ComparisonResult::orderedSame},  // both at the 64-bit limit
        {"٣", "٤", ComparisonResult::orderedSame},  // digits without a leading ASCII value read as 0
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LPUtility::compareVersion(c.left, c.right), c.expected) << '"' << c.left << "\" vs \"" << c.right << '"';
    }
}

// The empty string passes because no character breaks the rule. Passing does not mean that
// compareVersion can read a value: "٣" is a digit here, yet it counts as 0 there.
TEST(LPUtilityIsDigit, EveryCharacterMustBeANumber) {
    const std::pair<const char*, bool> cases[] = {
        {"", true},
        {"0123456789", true},
        {"12a", false},
        {"-1", false},
        {" 1", false},
        {"1.2", false},
        {"٣٤", true},          // Arabic-Indic digits
        {"½", true},           // a fraction
        {"Ⅻ", true},           // a Roman numeral
        {"四", true},          // a numeric ideograph
        {"1\u0301", true},     // a digit with a combining mark is one character
        {"\u0301", false},     // a lone mark is no number
        {"x\u0661", false},
        {"\xff", false},       // malformed UTF-8
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(LPUtility::isDigit(text), expected) << text;
}

TEST(LPUtilityExtensionBundle, TakesTheFirstVisibleEntryByName) {
    TemporaryFolder folder;
    const auto app = folder.path() / "app";
    // The folders are made out of name order, so creation order cannot give the right answer by
    // accident. ".hidden" would sort before "a.first", so it has to be skipped, not just sorted.
    for (const char* name : {"b.second", "a.first", ".hidden"}) {
        std::filesystem::create_directories(app / "systemextensions" / name);
        std::ofstream(app / "systemextensions" / name / "info.json")
            << "{\"CFBundleIdentifier\": \"" << name << "\"}";
    }
    EXPECT_EQ(LPUtility::extensionBundle(app).identifier(), "a.first");
}

// The same folder grows from one failure to the next: no systemextensions folder, then only a
// hidden entry, then a visible entry without info.json. EXPECT_DEATH runs the call in a child
// process, so the test itself goes on. The messages are regular expressions, and ".*" covers the
// random temporary path.
TEST(LPUtilityExtensionBundleDeathTest, ABuildWithoutItsExtensionCannotRun) {
    TemporaryFolder folder;
    const auto app = folder.path() / "app";
    EXPECT_DEATH(LPUtility::extensionBundle(app), "failed to get the contents of file://.*/app/systemextensions/: ");
    std::filesystem::create_directories(app / "systemextensions" / ".hidden");
    EXPECT_DEATH(LPUtility::extensionBundle(app), "failed to find any system extensions");
    std::filesystem::create_directories(app / "systemextensions" / "broken");
    EXPECT_DEATH(LPUtility::extensionBundle(app), "failed to create a bundle with URL file://.*/systemextensions/broken/");
}

TEST(LPUtilityLocations, InstalledExtensionsFolderFollowsXdgDataHome) {
    // A later setenv may invalidate the pointer from getenv, so the text is copied at once.
    // Afterwards savedData is only compared with null, which tells an unset variable from an empty
    // one when it is put back.
    const char* savedData = std::getenv("XDG_DATA_HOME");
    const std::string saved = savedData ? savedData : "";
    ::setenv("XDG_DATA_HOME", "/data home", 1);
    // The path keeps its space as it is; only the URL form below turns it into %20.
    EXPECT_EQ(LPUtility::installedExtensionsFolder(), "/data home/corvane-lumeport/systemextensions");
    EXPECT_EQ(LPUtility::systemPreferencesUrl("com.corvane.lumeport.camera-extension"),
              "file:///data%20home/corvane-lumeport/systemextensions/com.corvane.lumeport.camera-extension/");
    // An identifier that cannot name a folder opens the extensions folder.
    EXPECT_EQ(LPUtility::systemPreferencesUrl("../../etc"), "file:///data%20home/corvane-lumeport/systemextensions/");
    EXPECT_EQ(LPUtility::systemPreferencesUrl(""), "file:///data%20home/corvane-lumeport/systemextensions/");
    // A relative XDG_DATA_HOME is ignored, as the XDG rules say.
    ::setenv("XDG_DATA_HOME", "relative", 1);
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(LPUtility::installedExtensionsFolder(), "/home/u/.local/share/corvane-lumeport/systemextensions");
    if (savedData) ::setenv("XDG_DATA_HOME", saved.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
}

TEST(LPUtilityLocations, ValidExtensionIdentifiers) {
    EXPECT_TRUE(LPUtility::isValidExtensionIdentifier("com.corvane.lumeport.camera-extension"));
    EXPECT_TRUE(LPUtility::isValidExtensionIdentifier("a_b-1"));
    // "." and ".." use permitted characters but name the folder itself and its parent, so they
    // need refusing on their own.
    for (const char* bad : {"", ".", "..", "a/b", "a b", "a\nb", "é"}) {
        EXPECT_FALSE(LPUtility::isValidExtensionIdentifier(bad)) << bad;
    }
}

TEST(LPUtilityIntroduction, PictureNameFollowsHowTheExtensionRuns) {
    LPUtility::setExtensionRunMode(ExtensionRunMode::userService);
    EXPECT_EQ(LPUtility::introductionImageName(), "Introduction_UserService");
    LPUtility::setExtensionRunMode(ExtensionRunMode::process);
    EXPECT_EQ(LPUtility::introductionImageName(), "Introduction_Process");
}
