#pragma once

#include "common/bundle.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace lumeport {

// Order of two values: the left one is smaller (ascending), equal (same)
// or larger (descending).
enum class ComparisonResult {
    orderedAscending = -1,
    orderedSame = 0,
    orderedDescending = 1
};

std::string_view comparisonResultName(ComparisonResult result);

// How the extension host runs the camera extension once it is activated.
enum class ExtensionRunMode {
    userService, // a systemd user service of the user's session
    process,     // a detached process the host starts again when it finds it gone
};

// Static helpers of the background application.
class LPUtility {
public:
    LPUtility() = delete;

    // The camera extension embedded in the application bundle: the first
    // bundle (by name, hidden entries skipped) in its systemextensions/
    // folder. A build without it cannot run: fatal error.
    static Bundle extensionBundle();
    static Bundle extensionBundle(const std::filesystem::path& applicationBundle);

    // Compares dotted versions component by component; a missing component
    // counts as "0". Two all-numeric components compare by value, others
    // as plain strings.
    static ComparisonResult compareVersion(std::string_view a, std::string_view b);
    // Every character of s is a number (true for the empty string). A
    // character is a scalar with the combining marks that follow it; its
    // first scalar decides.
    static bool isDigit(std::string_view s);
    // The scalar has a numeric value: digits of any script, Roman numerals,
    // fractions, numeric ideographs.
    static bool isNumber(char32_t scalar);

    // Where the host installs activated extensions:
    // $XDG_DATA_HOME/corvane-lumeport/systemextensions (XDG_DATA_HOME
    // defaults to ~/.local/share).
    static std::filesystem::path installedExtensionsFolder();
    // An identifier that can name a folder: letters, digits, '.', '-', '_',
    // and not "." or "..".
    static bool isValidExtensionIdentifier(std::string_view identifier);

    // The place the introduction button opens once the extension awaits the
    // user: the folder of the installed copy (a file URL), where the user
    // sees what was installed; the extensions folder itself when the
    // identifier cannot name a folder.
    static std::string systemPreferencesUrl(std::string_view extensionIdentifier);

    // The introduction picture: it shows how the extension will run, as a
    // user service ("Introduction_UserService") or as a background process
    // of the session ("Introduction_Process").
    static std::string introductionImageName();
    // Set by main() from the extension host it created; process by default.
    static void setExtensionRunMode(ExtensionRunMode mode);
    static ExtensionRunMode extensionRunMode();

    // "file://" followed by the percent-encoded absolute path.
    static std::string fileUrl(const std::filesystem::path& path, bool isDirectory);
};

} // namespace lumeport
