/*
 * Finds a bundle folder by its info.json and reads values and resource paths from it. Both upward
 * searches end in at(), which checks the JSON and keeps its text; later lookups parse that text
 * again, so they do not see changes made on disk.
 */
#include "common/bundle.h"

#include "common/log.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <system_error>

namespace lumeport {

std::optional<Bundle> Bundle::at(const std::filesystem::path& path) {
    std::ifstream in(path / "info.json");
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions turned off, bad JSON comes back as a discarded value. Valid JSON that is not
    // an object, such as a list, is refused too.
    auto parsed = nlohmann::json::parse(text.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        Log::error("unreadable info.json in " + path.string());
        return std::nullopt;
    }
    Bundle bundle;
    std::error_code ec;
    bundle.path_ = std::filesystem::weakly_canonical(path, ec);
    if (ec) bundle.path_ = path;
    bundle.infoJson_ = text.str();
    return bundle;
}

std::optional<Bundle> Bundle::containing(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::weakly_canonical(file, ec);
    if (ec) dir = file;
    // The search starts at the parent: for /opt/app/bin/tool it tries /opt/app/bin, then /opt/app.
    dir = dir.parent_path();
    while (!dir.empty()) {
        if (std::filesystem::exists(dir / "info.json", ec)) {
            // A folder whose info.json cannot be used is passed over and the search goes on
            // upwards.
            if (auto bundle = at(dir)) return bundle;
        }
        // The root is its own parent, so without this stop the loop would never end.
        if (dir == dir.root_path()) break;
        dir = dir.parent_path();
    }
    return std::nullopt;
}

const Bundle& Bundle::current() {
    // Resolved once, on the first call, and shared by all later callers.
    static const Bundle bundle = [] {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) fatalError("cannot resolve /proc/self/exe: " + ec.message());
        auto found = containing(exe);
        if (!found) fatalError("the program at " + exe.string() + " is not inside a bundle (no info.json above it)");
        return *found;
    }();
    return bundle;
}

std::string Bundle::identifier() const { return infoValue("CFBundleIdentifier").value_or(""); }

// Looks at top-level keys only.
std::optional<std::string> Bundle::infoValue(const std::string& key) const {
    auto parsed = nlohmann::json::parse(infoJson_, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    auto it = parsed.find(key);
    if (it == parsed.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::filesystem::path> Bundle::pathForResource(const std::string& name, const std::string& type) const {
    // An empty type adds no dot: "icon" with "png" gives icon.png, while "icon" alone stays icon.
    std::filesystem::path file = resourcesPath() / (type.empty() ? name : name + "." + type);
    std::error_code ec;
    if (std::filesystem::is_regular_file(file, ec)) return file;
    return std::nullopt;
}

} // namespace lumeport
