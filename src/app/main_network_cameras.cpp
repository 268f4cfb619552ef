/*
 * Manages the remembered network cameras from two sides. As a command, runNetworkCameraCommand()
 * edits or lists the stored addresses and yields an exit status; as part of the running
 * application, NetworkCameraWatch follows that same list, merges it with the addresses of this run
 * and gives the result to the browser. The two processes meet in storage: the list carries changes
 * to the running instance, and a status document in the runtime folder carries back what it sees
 * at each address. Callbacks and list updates share state under one mutex.
 */
#include "app/main_network_cameras.h"

#include "app/network_camera_status.h"
#include "app/remembered_cameras.h"
#include "common/build_config.h"
#include "common/log.h"
#include "platform/procfs/process_path.h"
#include "platform/settings/json_file_settings_storage.h"
#include "platform/session/runtime_folder.h"
#include "platform/settings/settings_folder.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

namespace lumeport {

// Printed at the end of the general help, since these options are handled apart from the main
// parser.
const char* const kNetworkCameraUsage =
    "  --add-camera ptpip://HOST[:PORT]     remember the network camera at HOST (PTP/IP, port 15740\n"
    "                                       unless given); a running instance starts using it at once\n"
    "  --remove-camera ptpip://HOST[:PORT]  forget it; a running instance lets it go\n"
    "  --list-cameras                       show the remembered cameras and what the running\n"
    "                                       instance sees at each\n";

namespace {

constexpr const char* kProgram = "corvane-lumeport";

std::optional<std::filesystem::path> rememberedCamerasFolder() {
    return appGroupSettingsFolder(build::kAppGroupIdentifier);
}

// Null means the list cannot be opened. The reason goes to problem when the caller passes one; the
// running application passes none and logs its own line.
std::shared_ptr<JsonFileSettingsStorage> openRememberedCameras(std::string* problem = nullptr) {
    const auto folder = rememberedCamerasFolder();
    if (!folder) {
        if (problem) *problem = "no configuration folder is known (is HOME set?)";
        return nullptr;
    }
    return JsonFileSettingsStorage::open(
        *folder, JsonFileSettingsStorage::FileNames::forDocument(RememberedCameras::kDocumentName), problem);
}

// Used by both sides: the running instance writes through this storage and --list-cameras reads
// through it. Null when there is no runtime folder.
std::shared_ptr<JsonFileSettingsStorage> openStatus() {
    const auto folder = applicationRuntimeFolder();
    if (!folder) return nullptr;
    return JsonFileSettingsStorage::open(
        *folder, JsonFileSettingsStorage::FileNames::forDocument(NetworkCameraStatus::kFileName));
}

// The file name of a process's executable; a replaced one (an upgrade)
// keeps its name.
std::string executableName(int pid) {
    // Empty when the path cannot be read, for example because the process has ended.
    const auto path = processExecutablePath(pid);
    return path ? path->filename().string() : std::string();
}

// The status of the instance that runs now, if one does: the file's writer
// must be alive and be this program.
std::optional<NetworkCameraStatus> runningStatus() {
    const auto folder = applicationRuntimeFolder();
    if (!folder) return std::nullopt;
    std::error_code error;
    if (!std::filesystem::exists(*folder / NetworkCameraStatus::kFileName, error)) return std::nullopt;
    auto storage = openStatus();
    if (!storage) return std::nullopt;
    const auto text = storage->read();
    if (!text) return std::nullopt;
    auto status = NetworkCameraStatus::parse(*text);
    // Signal 0 delivers nothing and only tests whether the process can be signalled. The pid must
    // be positive, because kill() treats zero and negative numbers as process groups.
    if (!status || status->pid <= 0 || ::kill(static_cast<pid_t>(status->pid), 0) != 0) return std::nullopt;
    // A status left behind by an ended instance may name a pid that the system has since given to
    // another program, so being alive is not enough.
    if (executableName(static_cast<int>(status->pid)) != executableName(static_cast<int>(::getpid())))
        return std::nullopt;
    return status;
}

struct CameraCommand {
    enum class Kind {
        add,
        remove,
        list
    } kind;
    // Empty for list; otherwise the text form of a parsed endpoint.
    std::string address;
};

// The commands of the arguments; nullopt (with a message) for a bad line.
std::optional<std::vector<CameraCommand>> parseCommands(int argc, char** argv, std::ostream& err) {
    // The whole line is parsed before a command runs, so a bad address at the end stops the
    // earlier additions and removals too.
    std::vector<CameraCommand> commands;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--list-cameras") {
            commands.push_back({CameraCommand::Kind::list, {}});
            continue;
        }
        std::optional<CameraCommand::Kind> kind;
        std::string option;
        for (const auto& [name, which] : {std::pair{"--add-camera", CameraCommand::Kind::add},
                                          std::pair{"--remove-camera", CameraCommand::Kind::remove}}) {
            // Accepts "--add-camera ADDRESS" and "--add-camera=ADDRESS". Requiring the "=" keeps a
            // longer word such as "--add-cameras" from matching.
            if (argument == name || argument.starts_with(std::string(name) + "=")) {
                kind = which;
                option = name;
            }
        }
        if (!kind) {
            err << kProgram << ": '" << argument
                << "' cannot be combined with --add-camera, --remove-camera or --list-cameras\n";
            return std::nullopt;
        }
        std::string value;
        if (argument == option) {
            if (i + 1 >= argc) {
                err << kProgram << ": " << option << " needs an address such as ptpip://192.168.1.20\n";
                return std::nullopt;
            }
            value = argv[++i];
        } else {
            // The extra one skips the "=": for "--add-camera=" the value starts at index 13.
            value = argument.substr(option.size() + 1);
        }
        const auto endpoint = PtpIpEndpoint::parse(value);
        if (!endpoint) {
            err << kProgram << ": not a camera address: '" << value
                << "' (expected ptpip://HOST[:PORT], HOST a host name, an IPv4 address or an IPv6 address in "
                   "brackets, PORT 1 to 65535; for example ptpip://192.168.1.20); nothing was changed\n";
            return std::nullopt;
        }
        // Stores the endpoint's own text rather than what was typed, the same form that follow()
        // and report() compare.
        commands.push_back({*kind, endpoint->text()});
    }
    return commands;
}

bool isCameraCommand(const std::string& argument) {
    return argument == "--list-cameras" || argument == "--add-camera" || argument == "--remove-camera" ||
           argument.starts_with("--add-camera=") || argument.starts_with("--remove-camera=");
}

} // namespace

// Returns nullopt when no camera option is present, and main() goes on with its normal parse. A
// single camera option claims the whole line, so mixing in something like --verbose ends with 2.
// Otherwise the result is the exit status: 0 for success, 1 for a failed command, 2 for a bad
// line.
std::optional<int> runNetworkCameraCommand(int argc, char** argv, std::ostream& out, std::ostream& err) {
    if (std::none_of(argv + 1, argv + argc, [](const char* argument) { return isCameraCommand(argument); }))
        return std::nullopt;
    const auto commands = parseCommands(argc, argv, err);
    if (!commands) return 2;

    std::string problem;
    const auto storage = openRememberedCameras(&problem);
    if (!storage) {
        err << kProgram << ": the list of remembered cameras cannot be opened: " << problem
            << "; nothing was changed\n";
        return 1;
    }
    RememberedCameras remembered(storage);
    const std::string file = storage->filePath().string();
    int status = 0;
    // Commands run in the order given, so a --list-cameras after an --add-camera shows the list
    // with that addition.
    for (const CameraCommand& command : *commands) {
        if (command.kind == CameraCommand::Kind::list) {
            // The string is shared by the commands; text from an earlier one would otherwise be
            // reported here as a problem of this read.
            problem.clear();
            const auto addresses = remembered.addresses(&problem);
            // A problem is reported but does not stop the listing or change the exit status. The
            // file path is put in front only when the message does not already contain it.
            if (!problem.empty())
                err << kProgram << ": " << (problem.find(file) == std::string::npos ? file + ": " : "") << problem
                    << "\n";
            out << describeNetworkCameras(addresses, runningStatus());
            continue;
        }
        const bool adding = command.kind == CameraCommand::Kind::add;
        problem.clear();
        const auto outcome =
            adding ? remembered.add(command.address, &problem) : remembered.remove(command.address, &problem);
        switch (outcome) {
            case RememberedCameras::Outcome::changed:
                out << (adding ? "remembered " : "forgot ") << command.address << "\n";
                break;
            case RememberedCameras::Outcome::unchanged:
                if (adding) {
                    out << command.address << " is remembered already\n";
                } else {
                    err << kProgram << ": " << command.address << " is not a remembered camera (see --list-cameras)\n";
                    // Forgetting an unknown camera makes the final status 1, yet the remaining
                    // commands still run. Adding a known one counts as success.
                    status = 1;
                }
                break;
            case RememberedCameras::Outcome::unreadable:
                err << kProgram << ": " << file << " cannot be read (" << problem
                    << "); mend or remove it, then try again; nothing was changed\n";
                // Unlike an unchanged entry, a storage failure ends the run here and the remaining
                // commands are skipped.
                return 1;
            case RememberedCameras::Outcome::notWritten:
                err << kProgram << ": " << problem << "; nothing was changed\n";
                return 1;
        }
    }
    return status;
}

std::shared_ptr<NetworkCameraWatch> NetworkCameraWatch::start(std::vector<PtpIpEndpoint> forThisRun,
                                                              std::shared_ptr<DispatchQueue> cameraQueue) {
    std::shared_ptr<NetworkCameraWatch> watch(new NetworkCameraWatch(std::move(forThisRun), std::move(cameraQueue)));
    // The callbacks below hold weak references: a strong one would let the browser and list watch,
    // which this object holds, keep it alive in a cycle. A callback that comes after its
    // destruction does nothing.
    std::weak_ptr<NetworkCameraWatch> weak = watch;
    // Storage and observer are in place before the first follow(), so the states it brings about
    // can be written.
    watch->statusStorage_ = openStatus();
    if (!watch->statusStorage_) Log::error("no runtime folder: --list-cameras cannot show what this instance sees");
    watch->browser_->setStateObserver([weak](const std::vector<PtpIpEndpointState>& states) {
        if (auto self = weak.lock()) self->report(states);
    });
    watch->listStorage_ = openRememberedCameras();
    if (watch->listStorage_) {
        RememberedCameras remembered(watch->listStorage_);
        // Watching before the first read: no change is missed in between.
        watch->listWatch_ = remembered.watch([weak](const std::vector<std::string>& addresses) {
            if (auto self = weak.lock()) self->follow(addresses);
        });
        // Starts the browser on its first addresses; until this call it has an empty list.
        watch->follow(remembered.addresses());
    } else {
        Log::error("the list of remembered cameras cannot be opened; only --camera addresses are used");
        // An empty remembered list still brings in the --camera addresses, which follow() adds
        // itself.
        watch->follow({});
    }
    return watch;
}

NetworkCameraWatch::NetworkCameraWatch(std::vector<PtpIpEndpoint> forThisRun,
                                       std::shared_ptr<DispatchQueue> cameraQueue)
    : forThisRun_(std::move(forThisRun)),
      browser_(std::make_shared<PtpIpDeviceBrowser>(std::vector<PtpIpEndpoint>{}, std::move(cameraQueue),
                                                    PtpIpDeviceBrowser::Options{})) {}

NetworkCameraWatch::~NetworkCameraWatch() {
    // The list subscription is released before the observer is cleared. The browser can outlive
    // this object, because main() also hands it to the device controllers.
    listWatch_.reset();
    browser_->setStateObserver(nullptr);
}

// Merges both sources into one list without duplicates, remembered addresses first. With A and B
// remembered and B and C given by --camera, the browser gets A, B, C; B counts as remembered and C
// as belonging to this run only.
void NetworkCameraWatch::follow(const std::vector<std::string>& remembered) {
    std::vector<PtpIpEndpoint> endpoints;
    std::vector<std::string> texts;
    const auto take = [&](const PtpIpEndpoint& endpoint) {
        if (std::find(texts.begin(), texts.end(), endpoint.text()) != texts.end()) return;
        texts.push_back(endpoint.text());
        endpoints.push_back(endpoint);
    };
    std::vector<std::string> rememberedTexts;
    for (const std::string& address : remembered) {
        const auto endpoint = PtpIpEndpoint::parse(address);
        // One unusable entry is logged and skipped, so the others are still watched.
        if (!endpoint) {
            Log::error("the remembered camera address '" + address + "' is not an address; it is left out");
            continue;
        }
        rememberedTexts.push_back(endpoint->text());
        take(*endpoint);
    }
    for (const PtpIpEndpoint& endpoint : forThisRun_) take(endpoint);
    bool changed = false;
    {
        // The lock ends before the browser is called, since report() takes the same mutex and may
        // be reached from within that call.
        std::lock_guard lock(mutex_);
        remembered_ = rememberedTexts;
        // followed_ forces the first call through: an empty first list would otherwise equal the
        // initial watched_ and never reach setEndpoints().
        changed = texts != watched_ || !followed_;
        watched_ = texts;
        followed_ = true;
    }
    // setEndpoints() reports the new states; an unchanged list may still
    // have moved an address between remembered and this run only.
    if (changed)
        browser_->setEndpoints(endpoints);
    else
        browser_->reportStates();
}

// Builds a complete status document from the browser's states and writes it only when its text
// differs from the last one. The pid goes in so that runningStatus() can tell a live instance from
// a leftover file.
void NetworkCameraWatch::report(const std::vector<PtpIpEndpointState>& states) {
    NetworkCameraStatus status;
    status.pid = static_cast<long>(::getpid());
    // Covers remembered_, which follow() replaces, as well as lastReport_ and the write, so
    // reports from different threads cannot overtake one another.
    std::lock_guard lock(mutex_);
    for (const PtpIpEndpointState& state : states) {
        NetworkCameraStatus::Camera camera;
        camera.address = state.endpoint.text();
        switch (state.reach) {
            case PtpIpEndpointState::Reach::connecting: camera.state = "connecting"; break;
            case PtpIpEndpointState::Reach::connected: camera.state = "connected"; break;
            case PtpIpEndpointState::Reach::refused: camera.state = "refused"; break;
            case PtpIpEndpointState::Reach::unreachable: camera.state = "unreachable"; break;
        }
        camera.cameraName = state.cameraName;
        // In use is reported only for a connected camera, whatever the flag says in another state.
        camera.inUse = state.reach == PtpIpEndpointState::Reach::connected && state.inUse;
        camera.detail = state.detail;
        // Computed afresh for each report, so remembering a --camera address while it is being
        // watched clears the mark with the next report.
        camera.thisRunOnly = std::find(remembered_.begin(), remembered_.end(), camera.address) == remembered_.end();
        status.cameras.push_back(std::move(camera));
    }
    const std::string text = status.serialize();
    if (text == lastReport_ || !statusStorage_) {
        lastReport_ = text;
        return;
    }
    lastReport_ = text;
    // The previous content is ignored: each write replaces the whole document.
    statusStorage_->update([&text](const std::optional<std::string>&) { return text; });
}

} // namespace lumeport
