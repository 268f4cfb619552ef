#pragma once

#include "app/extension_request.h"
#include "common/bundle.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumeport {

// What the host records about an installed copy, in the copy's folder
// (".host-state.json", beside info.json).
struct InstalledCopyState {
    bool enabled = false;
    bool uninstalling = false;
    // The detached process running the copy and its start time (clock
    // ticks since boot, from /proc/<pid>/stat), which tells it from a later
    // process that got the same id. 0 when none.
    long long pid = 0;
    unsigned long long startTime = 0;
};

// The folder of installed extension copies: one bundle folder per
// extension identifier, <root>/<identifier>/. Hidden entries are the host's
// own work in progress and never count as copies.
class InstalledExtensions {
public:
    explicit InstalledExtensions(std::filesystem::path root);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path copyFolder(const std::string& identifier) const { return root_ / identifier; }

    // Every installed bundle with this identifier, by folder name.
    std::vector<Bundle> copies(const std::string& identifier) const;
    // The copy at <root>/<identifier>, when it is a bundle.
    std::optional<Bundle> copy(const std::string& identifier) const;

    InstalledCopyState readState(const std::filesystem::path& folder) const;
    // Written atomically; false with error filled when it could not be.
    bool writeState(const std::filesystem::path& folder, const InstalledCopyState& state, std::string& error) const;

    // Copies source to <root>/<identifier> through a hidden staging folder,
    // so that a half-written copy is never seen, replacing what is there.
    bool install(const Bundle& source, const std::string& identifier, std::string& error) const;
    bool remove(const std::filesystem::path& folder, std::string& error) const;

    ExtensionProperties properties(const Bundle& copy) const;

private:
    std::filesystem::path hiddenSibling(const std::string& identifier, const char* purpose) const;

    std::filesystem::path root_;
};

// The program of a bundle: bin/<CFBundleExecutable> when info.json names
// it, else the first executable file in bin/ by name.
std::optional<std::filesystem::path> bundleProgram(const Bundle& bundle);

} // namespace lumeport
