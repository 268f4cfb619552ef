/*
 * Finds a video node by scanning sysfs. Entry names are parsed for their number, the card name is
 * read from the entry's "name" file, and the lowest matching number becomes a path under the
 * device root. A class folder that cannot be opened counts as an empty one.
 */
#include "platform/v4l2loopback/loopback_device_lookup.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace lumeport {

namespace {

// N of a "videoN" entry, or nothing for any other name.
std::optional<unsigned> videoNumber(const std::string& name) {
    constexpr std::string_view prefix = "video";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    unsigned number = 0;
    const char* end = name.data() + name.size();
    const auto [rest, error] = std::from_chars(name.data() + prefix.size(), end, number);
    // The whole rest of the name must be digits: "video12" gives 12, "video1a" stops at the "a"
    // and is refused, and a number too large for unsigned sets error.
    if (error != std::errc() || rest != end) return std::nullopt;
    return number;
}

std::optional<std::string> firstLine(const std::filesystem::path& path) {
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::string line;
    std::getline(file, line);
    return line;
}

} // namespace

std::optional<std::filesystem::path> findLoopbackDevice(std::string_view cardName,
                                                        const std::filesystem::path& sysRoot,
                                                        const std::filesystem::path& devRoot) {
    std::error_code error;
    std::optional<unsigned> best;
    for (const auto& entry : std::filesystem::directory_iterator(sysRoot / "class" / "video4linux", error)) {
        const std::string name = entry.path().filename().string();
        const std::optional<unsigned> number = videoNumber(name);
        // Directory order is unspecified, so the scan goes on after a match: with best at 4,
        // video7 is skipped without reading its file, while video2 is still compared.
        if (!number || (best && *best <= *number)) continue;
        if (firstLine(entry.path() / "name") == cardName) best = number;
    }
    if (!best) return std::nullopt;
    return devRoot / ("video" + std::to_string(*best));
}

} // namespace lumeport
