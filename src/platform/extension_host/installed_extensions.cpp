/*
 * Keeps the installed extension copies on disk, finds them again and reads and writes the state
 * record inside each. Folders are built or taken away under hidden names in the root and change
 * places by rename, so a lookup meets a whole copy or none. State records are replaced the same
 * way, through a temporary file. Methods that change the disk report failure as false with a text
 * in error, and the lookups treat what they cannot read as absent.
 */
#include "platform/extension_host/installed_extensions.h"

#include "common/log.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace lumeport {

namespace {

constexpr const char* kStateFile = ".host-state.json";

// A path that ends in a slash has an empty file name and counts as hidden too.
bool isHidden(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    return name.empty() || name.front() == '.';
}

// Directories usually carry the execute bit as well, so access() alone would accept them. Symbolic
// links are followed, so a link to a program counts.
bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace

InstalledExtensions::InstalledExtensions(std::filesystem::path root) : root_(std::move(root)) {}

std::vector<Bundle> InstalledExtensions::copies(const std::string& identifier) const {
    std::vector<std::filesystem::path> folders;
    std::error_code ec;
    // A missing or unreadable root sets ec and ends the loop before its first round, which gives
    // an empty result rather than an exception.
    for (std::filesystem::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
        if (!isHidden(it->path()) && it->is_directory(ec)) folders.push_back(it->path());
    }
    std::sort(folders.begin(), folders.end());
    std::vector<Bundle> found;
    for (const auto& folder : folders) {
        auto bundle = Bundle::at(folder);
        // The identifier inside the bundle decides here, whatever the folder is called. copy() is
        // stricter: folder name and identifier both have to match.
        if (bundle && bundle->identifier() == identifier) found.push_back(std::move(*bundle));
    }
    return found;
}

std::optional<Bundle> InstalledExtensions::copy(const std::string& identifier) const {
    auto bundle = Bundle::at(copyFolder(identifier));
    if (bundle && bundle->identifier() == identifier) return bundle;
    return std::nullopt;
}

InstalledCopyState InstalledExtensions::readState(const std::filesystem::path& folder) const {
    InstalledCopyState state;
    std::ifstream in(folder / kStateFile);
    if (!in) return state;
    std::stringstream text;
    text << in.rdbuf();
    // With exceptions switched off, broken text yields a discarded value that is not an object.
    // Such a record reads like a missing one: not enabled, not uninstalling, pid 0.
    const auto json = nlohmann::json::parse(text.str(), nullptr, false);
    if (!json.is_object()) return state;
    state.enabled = json.value("enabled", false);
    state.uninstalling = json.value("uninstalling", false);
    state.pid = json.value("pid", 0LL);
    state.startTime = json.value("startTime", 0ULL);
    return state;
}

bool InstalledExtensions::writeState(const std::filesystem::path& folder, const InstalledCopyState& state,
                                     std::string& error) const {
    const nlohmann::json json = {
        {"enabled", state.enabled},
        {"uninstalling", state.uninstalling},
        {"pid", state.pid},
        {"startTime", state.startTime},
    };
    const auto target = folder / kStateFile;
    // The temporary file lies beside the target, so the rename stays within one file system and
    // replaces the old record in a single step.
    const auto temporary = folder / (std::string(kStateFile) + ".tmp");
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << json.dump(2) << "\n";
        // Flushing first makes a write error, such as a full disk, show in the stream before it is
        // tested. The end of the block then closes the file ahead of the rename.
        out.flush();
        if (!out) {
            error = "cannot write " + temporary.string();
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        error = "cannot write " + target.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// The leading dot makes copies() skip the entry. The process id keeps two hosts apart and the
// counter two calls in one host: for com.example.cam, purpose staging and process 812, the first
// call gives .com.example.cam.staging-812-0.
std::filesystem::path InstalledExtensions::hiddenSibling(const std::string& identifier, const char* purpose) const {
    static std::atomic<unsigned> counter{0};
    return root_ / ("." + identifier + "." + purpose + "-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter.fetch_add(1)));
}

bool InstalledExtensions::install(const Bundle& source, const std::string& identifier, std::string& error) const {
    std::error_code ec;
    std::filesystem::create_directories(root_, ec);
    if (ec) {
        error = "cannot create " + root_.string() + ": " + ec.message();
        return false;
    }
    const auto staging = hiddenSibling(identifier, "staging");
    std::filesystem::copy(source.path(), staging,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, ec);
    if (ec) {
        // A separate error code for the cleanup, so that ec still holds the reason of the failed
        // copy for the message.
        std::error_code ignored;
        std::filesystem::remove_all(staging, ignored);
        error = "cannot copy the extension to " + staging.string() + ": " + ec.message();
        return false;
    }
    // A stale record from the source must not come along.
    std::filesystem::remove(staging / kStateFile, ec);

    const auto target = copyFolder(identifier);
    std::optional<std::filesystem::path> previous;
    if (std::filesystem::exists(target, ec)) {
        // The old copy is moved aside, not deleted: a rename cannot replace a folder that has
        // contents, and the old copy must be there to put back if the next rename fails.
        previous = hiddenSibling(identifier, "old");
        std::filesystem::rename(target, *previous, ec);
        if (ec) {
            std::error_code ignored;
            std::filesystem::remove_all(staging, ignored);
            error = "cannot move the installed copy aside: " + ec.message();
            return false;
        }
    }
    std::filesystem::rename(staging, target, ec);
    if (ec) {
        std::error_code ignored;
        if (previous) std::filesystem::rename(*previous, target, ignored);
        std::filesystem::remove_all(staging, ignored);
        error = "cannot put the extension in place at " + target.string() + ": " + ec.message();
        return false;
    }
    // Only now is the old copy no longer needed. If deleting it fails, the install still counts as
    // done, since the hidden remainder is not taken for a copy.
    if (previous) {
        std::error_code ignored;
        std::filesystem::remove_all(*previous, ignored);
    }
    return true;
}

bool InstalledExtensions::remove(const std::filesystem::path& folder, std::string& error) const {
    std::error_code ec;
    // Move it out of sight first, so that a removal cut short leaves no
    // half copy that would count as installed.
    const auto doomed = hiddenSibling(folder.filename().string(), "removing");
    std::filesystem::rename(folder, doomed, ec);
    // The choice has to be made before ec is cleared, because ec still tells whether the rename
    // worked. If it did not, the folder is deleted where it stands.
    const auto& toRemove = ec ? folder : doomed;
    ec.clear();
    std::filesystem::remove_all(toRemove, ec);
    if (ec) {
        error = "cannot remove " + toRemove.string() + ": " + ec.message();
        return false;
    }
    return true;
}

ExtensionProperties InstalledExtensions::properties(const Bundle& copy) const {
    const auto state = readState(copy.path());
    ExtensionProperties properties;
    properties.bundleIdentifier = copy.identifier();
    properties.bundleShortVersion = copy.infoValue("CFBundleShortVersionString").value_or("");
    properties.bundleVersion = copy.infoValue("CFBundleVersion").value_or("");
    // A copy marked as uninstalling is reported as not enabled even while its record still says
    // enabled. A bundle without a record reports false for both.
    properties.isEnabled = state.enabled && !state.uninstalling;
    properties.isAwaitingUserApproval = false;
    properties.isUninstalling = state.uninstalling;
    properties.url = copy.path();
    return properties;
}

std::optional<std::filesystem::path> bundleProgram(const Bundle& bundle) {
    const auto bin = bundle.path() / "bin";
    if (auto named = bundle.infoValue("CFBundleExecutable")) {
        const std::filesystem::path name(*named);
        // Only a bare file name is accepted: for ../tool the last component is tool, which differs
        // from the whole, so it is refused. A named program that cannot be used gives nullopt and
        // does not fall back to the search below.
        if (name.has_filename() && name.filename() == name && isExecutableFile(bin / name)) return bin / name;
        return std::nullopt;
    }
    std::vector<std::filesystem::path> programs;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(bin, ec), end; !ec && it != end; it.increment(ec)) {
        if (!isHidden(it->path()) && isExecutableFile(it->path())) programs.push_back(it->path());
    }
    if (programs.empty()) return std::nullopt;
    // Directory order is unspecified; sorting makes the same bundle give the same program each
    // time.
    std::sort(programs.begin(), programs.end());
    return programs.front();
}

} // namespace lumeport
