/*
 * Finds the extension bundle shipped inside the application, orders version strings, and builds
 * the folder, file URLs and image name that depend on the environment or the run mode. A version
 * comparison splits both strings at dots and compares each pair of components as numbers if both
 * pass isDigit, otherwise as bytes. isDigit decodes UTF-8 and looks the scalars up in the range
 * tables. The only state kept between calls is the run mode. Trouble in locating the shipped
 * bundle goes to fatalError, while malformed text and unset variables have fallbacks.
 */
#include "app/lp_utility.h"

#include "app/unicode_tables.h"
#include "common/log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

namespace lumeport {

namespace {

// Atomic, so that one thread may set the mode while another reads it.
std::atomic<ExtensionRunMode> runMode{ExtensionRunMode::process};

// Binary search; the table must be sorted by first and its ranges must not overlap. upper_bound
// gives the first range starting beyond the scalar, so only the one before can hold it. With 10-19
// and 30-39, 25 steps back to 10-19 and fails because 25 > 19.
bool inRanges(const unicode::CodePointRange* begin, const unicode::CodePointRange* end, char32_t scalar) {
    auto it =
        std::upper_bound(begin, end, static_cast<std::uint32_t>(scalar),
                         [](std::uint32_t value, const unicode::CodePointRange& range) { return value < range.first; });
    // The scalar lies below the whole table, or the table is empty; stepping back would leave it.
    if (it == begin) return false;
    --it;
    return scalar <= it->last;
}

bool isExtending(char32_t scalar) {
    return inRanges(std::begin(unicode::kExtendingRanges), std::end(unicode::kExtendingRanges), scalar);
}

// Decodes UTF-8; a malformed sequence gives U+FFFD for its first byte.
std::vector<char32_t> scalarsOf(std::string_view text) {
    std::vector<char32_t> scalars;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int length = 0;
        char32_t value = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
        }
        // A length of 0 marks a byte that cannot start a sequence. The size check also keeps the
        // loop below from reading past the end of a truncated one.
        bool valid = length > 0 && i + length <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) valid = false;
            value = (value << 6) | (next & 0x3F);
        }
        if (valid) {
            // Indexed by length: the smallest value that needs that many bytes. C0 AF decodes to
            // 0x2F, below 0x80, and is rejected as overlong; surrogates and values above 0x10FFFF
            // are rejected too.
            static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = value >= smallest[length] && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        }
        if (!valid) {
            scalars.push_back(0xFFFD);
            // Only one byte is skipped, so a good character after a broken lead survives: C3 41
            // gives U+FFFD, then 'A'.
            i += 1;
        } else {
            scalars.push_back(value);
            i += static_cast<std::size_t>(length);
        }
    }
    return scalars;
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part. The
// views point into text, which must outlive them.
std::vector<std::string_view> splitAtDots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Leading decimal digits as a 64-bit value, 0 when there are none; values
// beyond the range stay at its end.
long long leadingValue(std::string_view component) {
    // strtoll needs a terminated string, which a view does not promise.
    const std::string text(component);
    errno = 0;
    return std::strtoll(text.c_str(), nullptr, 10);
}

// Byte order, where a prefix sorts first: "10b" comes before "9b".
ComparisonResult plainCompare(std::string_view a, std::string_view b) {
    const int order = a.compare(b);
    if (order < 0) return ComparisonResult::orderedAscending;
    if (order > 0) return ComparisonResult::orderedDescending;
    return ComparisonResult::orderedSame;
}

std::string percentEncodePath(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up. A space becomes %20.
    for (const unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset, so callers move on to their next choice.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

} // namespace

std::string_view comparisonResultName(ComparisonResult result) {
    switch (result) {
        case ComparisonResult::orderedAscending: return "orderedAscending";
        case ComparisonResult::orderedSame: return "orderedSame";
        case ComparisonResult::orderedDescending: return "orderedDescending";
    }
    return "unknown";
}

Bundle LPUtility::extensionBundle() { return extensionBundle(Bundle::current().path()); }

Bundle LPUtility::extensionBundle(const std::filesystem::path& applicationBundle) {
    const std::filesystem::path folder = applicationBundle / "systemextensions";
    std::error_code ec;
    std::vector<std::filesystem::path> entries;
    std::filesystem::directory_iterator it(folder, ec);
    if (!ec) {
        for (const auto& entry : it) {
            const std::string name = entry.path().filename().string();
            if (!name.empty() && name.front() != '.') entries.push_back(entry.path());
        }
    }
    // Tested before the empty check, since a folder that cannot be opened also leaves entries
    // empty and would lose its own message.
    if (ec) fatalError("failed to get the contents of " + fileUrl(folder, true) + ": " + ec.message());
    if (entries.empty()) fatalError("failed to find any system extensions");
    // Directory order is unspecified; sorting makes the choice among several entries repeatable.
    std::sort(entries.begin(), entries.end());
    auto bundle = Bundle::at(entries.front());
    if (!bundle) fatalError("failed to create a bundle with URL " + fileUrl(entries.front(), true));
    return *bundle;
}

// The first differing component decides: "1.10" against "1.9" is descending, as 10 > 9.
ComparisonResult LPUtility::compareVersion(std::string_view a, std::string_view b) {
    const auto left = splitAtDots(a);
    const auto right = splitAtDots(b);
    const std::size_t count = std::max(left.size(), right.size());
    for (std::size_t i = 0; i < count; ++i) {
        // The shorter version is padded with "0", so "1.2" and "1.2.0" are the same.
        const std::string_view l = i < left.size() ? left[i] : std::string_view("0");
        const std::string_view r = i < right.size() ? right[i] : std::string_view("0");
        if (isDigit(l) && isDigit(r)) {
            const long long lv = leadingValue(l);
            const long long rv = leadingValue(r);
            if (lv != rv) return lv < rv ? ComparisonResult::orderedAscending : ComparisonResult::orderedDescending;
        } else {
            const auto order = plainCompare(l, r);
            if (order != ComparisonResult::orderedSame) return order;
        }
    }
    return ComparisonResult::orderedSame;
}

// True for an empty string, so an empty version component counts as the number 0. Only the scalar
// that starts each character is tested.
bool LPUtility::isDigit(std::string_view s) {
    bool afterJoiner = false;
    bool first = true;
    for (const char32_t scalar : scalarsOf(s)) {
        // A scalar that extends the character before it (a mark, or what a
        // zero-width joiner glues on) does not start a character.
        const bool continues = !first && (afterJoiner || isExtending(scalar));
        // Set after continues is worked out, because it concerns the next scalar, and before the
        // skip, so that a skipped joiner still counts.
        afterJoiner = scalar == 0x200D;
        first = false;
        if (continues) continue;
        if (!isNumber(scalar)) return false;
    }
    return true;
}

bool LPUtility::isNumber(char32_t scalar) {
    return inRanges(std::begin(unicode::kNumericRanges), std::end(unicode::kNumericRanges), scalar);
}

std::filesystem::path LPUtility::installedExtensionsFolder() {
    std::filesystem::path dataHome;
    // A relative XDG_DATA_HOME is ignored, as the result would vary with the working directory.
    if (auto value = environment("XDG_DATA_HOME"); value && std::filesystem::path(*value).is_absolute()) {
        dataHome = *value;
    } else if (auto home = environment("HOME")) {
        dataHome = std::filesystem::path(*home) / ".local" / "share";
    } else {
        dataHome = "/tmp";
    }
    return dataHome / "corvane-lumeport" / "systemextensions";
}

// Accepts only what can serve as a single path component: no slash, and neither "." nor "..",
// which would name the folder itself or its parent.
bool LPUtility::isValidExtensionIdentifier(std::string_view identifier) {
    if (identifier.empty() || identifier == "." || identifier == "..") return false;
    return std::all_of(identifier.begin(), identifier.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

std::string LPUtility::systemPreferencesUrl(std::string_view extensionIdentifier) {
    std::filesystem::path folder = installedExtensionsFolder();
    // Otherwise the URL names the whole folder. Appending an absolute path with /= would replace
    // the folder instead of extending it.
    if (isValidExtensionIdentifier(extensionIdentifier)) folder /= std::string(extensionIdentifier);
    return fileUrl(folder, true);
}

std::string LPUtility::introductionImageName() {
    return extensionRunMode() == ExtensionRunMode::userService ? "Introduction_UserService" : "Introduction_Process";
}

void LPUtility::setExtensionRunMode(ExtensionRunMode mode) { runMode.store(mode); }

ExtensionRunMode LPUtility::extensionRunMode() { return runMode.load(); }

std::string LPUtility::fileUrl(const std::filesystem::path& path, bool isDirectory) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    // Without a working directory to build on, the path is used as given.
    if (ec) absolute = path;
    // Works on the text alone, so the path need not exist and symbolic links are not followed. The
    // directory "/tmp/a/../my ext" ends up as "/tmp/my%20ext/" behind the scheme.
    std::string text = absolute.lexically_normal().string();
    if (isDirectory && (text.empty() || text.back() != '/')) text.push_back('/');
    return "file://" + percentEncodePath(text);
}

} // namespace lumeport
