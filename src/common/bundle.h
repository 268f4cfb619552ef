#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace lumeport {

// A bundle is a folder holding info.json, bin/ and resources/.
class Bundle {
public:
    // Reads the bundle at path; nullopt when path holds no readable info.json.
    static std::optional<Bundle> at(const std::filesystem::path& path);
    // The bundle that holds the running executable: the first folder above
    // /proc/self/exe that contains info.json. Fatal error when there is none.
    static const Bundle& current();
    // The bundle that holds a given file, searching upwards.
    static std::optional<Bundle> containing(const std::filesystem::path& file);

    const std::filesystem::path& path() const { return path_; }
    // CFBundleIdentifier; empty when the bundle has none.
    std::string identifier() const;
    // A string value of info.json; nullopt when absent or not a string.
    std::optional<std::string> infoValue(const std::string& key) const;
    std::filesystem::path resourcesPath() const { return path_ / "resources"; }
    // resources/<name>.<type> when that file exists.
    std::optional<std::filesystem::path> pathForResource(const std::string& name, const std::string& type) const;

private:
    std::filesystem::path path_;
    std::string infoJson_;
};

} // namespace lumeport
