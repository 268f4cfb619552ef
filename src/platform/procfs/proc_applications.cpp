/*
 * Lists the user's processes from the numbered folders under procRoot_ and sends signals to them.
 * runningApplications filters entries by name, owner and readable executable, then adds the daemon
 * mark from the control group and the name and identifier from the surrounding bundle. terminate
 * and forceTerminate both go through signal, which checks the owner anew, since a number from an
 * earlier list may have passed to another process.
 */
#include "platform/procfs/proc_applications.h"

#include "common/bundle.h"
#include "platform/procfs/proc_file.h"
#include "platform/procfs/process_path.h"

#include <algorithm>
#include <charconv>
#include <csignal>
#include <map>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace lumeport {

namespace {

// from_chars stops at the first character that is no digit, so "12ab" leaves end short of the name
// and is refused; so are "self", "0" and a number too large for int.
std::optional<int> processIdentifierOf(const std::string& name)
{
    int pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

} // namespace

bool ProcApplications::isDaemonControlGroup(const std::string& cgroupText)
{
    // The unified hierarchy ("0::PATH"), else systemd's own named one.
    std::string path;
    std::istringstream lines(cgroupText);
    std::string line;
    while (std::getline(lines, line)) {
        // The unified line wins wherever it stands: a named line only fills path for the time
        // being, and the search goes on.
        if (line.rfind("0::", 0) == 0) {
            path = line.substr(3);
            break;
        }
        if (const auto at = line.find(":name=systemd:"); at != std::string::npos)
            path = line.substr(at + std::string(":name=systemd:").size());
    }
    std::string unit;
    for (const auto& component : std::filesystem::path(path)) {
        const std::string name = component.string();
        if (name.ends_with(".service") || name.ends_with(".scope"))
            unit = name;
    }
    return unit.ends_with(".service") && !unit.starts_with("app-");
}

ProcApplications::ProcApplications(std::filesystem::path procRoot) : procRoot_(std::move(procRoot)) {}

bool ProcApplications::ownedByUs(int processIdentifier) const
{
    struct stat info {};
    if (::stat((procRoot_ / std::to_string(processIdentifier)).c_str(), &info) != 0)
        return false;
    return info.st_uid == ::geteuid();
}

std::vector<RunningApplication> ProcApplications::runningApplications() const
{
    std::vector<RunningApplication> applications;
    std::error_code error;
    // Processes often share an executable, so the bundle is looked up once per path and call; a
    // path without a bundle is remembered too, as an empty optional.
    std::map<std::filesystem::path, std::optional<Bundle>> bundles;
    // With the error code given, a root that cannot be opened yields an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(procRoot_, error)) {
        auto pid = processIdentifierOf(entry.path().filename().string());
        if (!pid || !ownedByUs(*pid))
            continue;
        auto path = processExecutablePath(*pid, procRoot_);
        if (!path || path->empty())
            continue; // kernel threads, zombies, processes that just ended
        const std::filesystem::path& exe = *path;

        RunningApplication application;
        application.processIdentifier = *pid;
        application.executablePath = exe;
        // An unreadable control group becomes empty text, which makes the process no daemon rather
        // than dropping it from the list.
        application.isDaemon = isDaemonControlGroup(readProcFile(entry.path() / "cgroup").value_or(""));
        auto found = bundles.find(exe);
        if (found == bundles.end())
            found = bundles.emplace(exe, Bundle::containing(exe)).first;
        if (const auto& bundle = found->second) {
            application.bundlePath = bundle->path();
            const std::string identifier = bundle->identifier();
            if (!identifier.empty())
                application.bundleIdentifier = identifier;
            application.localizedName = bundle->infoValue("CFBundleName");
        }
        if (!application.localizedName && !exe.filename().empty())
            application.localizedName = exe.filename().string();
        applications.push_back(std::move(application));
    }
    // Directory order is not guaranteed; sorting gives callers ascending process numbers.
    std::sort(applications.begin(), applications.end(),
              [](const auto& a, const auto& b) { return a.processIdentifier < b.processIdentifier; });
    return applications;
}

// kill takes 0 and negative numbers as process groups, and -1 as every process it may signal, so
// they must be turned away before the call.
bool ProcApplications::signal(int processIdentifier, int number) const
{
    // Only this user's processes; the kernel would refuse others anyway
    // unless we run privileged.
    if (processIdentifier <= 0 || !ownedByUs(processIdentifier))
        return false;
    return ::kill(processIdentifier, number) == 0;
}

bool ProcApplications::terminate(int processIdentifier) { return signal(processIdentifier, SIGTERM); }

bool ProcApplications::forceTerminate(int processIdentifier) { return signal(processIdentifier, SIGKILL); }

} // namespace lumeport
