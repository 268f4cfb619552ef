/*
 * Runs one end-to-end test inside a private temporary folder that holds the scripts, logs, frames
 * and installed extension. A caller normally starts a camera first, because the endpoint or
 * emulated bus directory it reports decides how the application is launched. Readiness is learned
 * by polling: the first line of a simulator's output file, the process list in /proc, and the
 * PipeWire node of the extension. Later calls share the process handles, names and serial kept in
 * the chain object. The destructor stops what was started in dependency order, removes the folder
 * unless it is to be kept, and releases the watchdog last.
 */
#include "e2e/lumeport_chain.h"

#include "common/build_config.h"
#include "common/bundle.h"
#include "e2e/kept_run_folder.h"
#include "e2e/pipewire_graph.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace lumeport::e2e {

namespace {

using namespace std::chrono_literals;

// mkdtemp replaces the six X's inside the string's own buffer, so the pattern returned is by then
// the name of the folder it created. An empty path means failure; the constructor and the camera
// starters test for it.
std::filesystem::path makeRunFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumeport-e2e.XXXXXX";
    if (!::mkdtemp(pattern.data())) return {};
    return pattern;
}

// Keeps a sliding window while reading, so at most lines + 1 strings are held however long the log
// is. A file that cannot be opened gives an empty text.
std::string tailOf(const std::filesystem::path& path, std::size_t lines) {
    std::ifstream in(path);
    std::vector<std::string> kept;
    for (std::string line; std::getline(in, line);) {
        kept.push_back(line);
        if (kept.size() > lines) kept.erase(kept.begin());
    }
    std::string text;
    for (const auto& line : kept) text += "    " + line + "\n";
    return text;
}

// The parent process id of pid, from /proc; -1 when unknown.
pid_t parentOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field of stat is the command name in parentheses, which may itself hold spaces
    // and parentheses, so fields are counted from the last ')'. For "812 (a) b) S 640 ..." the
    // rest is " S 640 ...", giving state S and parent 640. A process that has gone leaves the text
    // empty and ends in -1.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    pid_t parent = -1;
    fields >> state >> parent;
    return parent;
}

// Starts the watchdog on a pipe only this process holds; the write end.
int startWatchdog(const std::string& token, const std::filesystem::path& folder) {
    int ends[2];
    // Close-on-exec keeps the write end out of every program this process executes later; one that
    // inherited it would hold the pipe open after the test's death, and the reader would see no
    // end-of-file. dup2 in the child clears the flag on its copy, so the watchdog keeps the read
    // end as standard input.
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(ends[0], STDIN_FILENO);
        ::execl(LUMEPORT_E2E_WATCHDOG, LUMEPORT_E2E_WATCHDOG, token.c_str(), folder.c_str(),
                static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, which must not run or be flushed twice.
        _exit(127);
    }
    ::close(ends[0]);
    if (pid < 0) {
        ::close(ends[1]);
        return -1;
    }
    // The write end stays open as long as the chain lives. The kernel closes it however this
    // process ends, which is how a crash or a kill reaches the other side.
    return ends[1];
}

// Polls every 100 ms. The condition is tested before the deadline, so it runs at least once even
// with a zero timeout, and a success during the last sleep still counts. The wait can exceed the
// timeout by one sleep plus the time the condition itself takes.
template <typename Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// A simulator prints "listening on 127.0.0.1:PORT" to output once it
// accepts connections: its endpoint, or empty when that does not come.
std::string listeningEndpoint(const std::filesystem::path& output) {
    std::string endpoint;
    waitUntil(
        [&] {
            std::ifstream in(output);
            std::string line;
            // rfind with position 0 matches only at the start of the line, so this is a prefix
            // test. The file is opened afresh on each poll, and the simulator may not have written
            // to it yet.
            if (!std::getline(in, line) || line.rfind("listening on ", 0) != 0) return false;
            endpoint = "ptpip://" + line.substr(std::string("listening on ").size());
            return true;
        },
        10s);
    return endpoint;
}

} // namespace

LumeportChain::LumeportChain(ChainPrograms programs, bool supervised)
    : programs_(std::move(programs)), supervised_(supervised), folder_(makeRunFolder()) {
    // Without a folder there is neither token nor watchdog, and the camera starters refuse to run.
    if (folder_.empty()) return;
    // The folder's last component, made unique by mkdtemp, doubles as the run's token. It goes
    // into this process's own environment before anything is started, so that children can inherit
    // it.
    const std::string token = folder_.filename().string();
    ::setenv("LUMEPORT_E2E_RUN", token.c_str(), 1);
    watchdogPipe_ = startWatchdog(token, folder_);
}

LumeportChain::~LumeportChain() {
    for (auto& client : clients_) client->process.stop(SIGINT, 5s);
    // The application supervises the extension and would start it again:
    // it goes first, then every extension running from this run's copy.
    if (application_) application_->stop(SIGTERM, 20s);
    // The list is taken once, before the loop; an extension that appears while these are being
    // stopped is not in it.
    for (const pid_t pid : runningExtensions()) stopForeignProcess(pid, SIGTERM, 5s);
    if (camera_) camera_->stop(SIGTERM, 5s);
    for (auto& [name, camera] : otherCameras_) camera.stop(SIGTERM, 5s);
    if (keepsRunFolder()) {
        std::cerr << "kept the run folder " << folder_ << "\n";
    } else if (!folder_.empty()) {
        // The error_code overload reports a failed removal instead of throwing; an exception
        // leaving a destructor would terminate the test process.
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
    // The watchdog sweeps up whatever is left (a child a supervisor started
    // again meanwhile, say, and what it wrote into the folder since): after
    // the removal above, so that the two never remove the folder at once.
    if (watchdogPipe_ >= 0) ::close(watchdogPipe_);
}

// Defaults for each launch of the application: startApplicationCopy drops an entry when its caller
// supplies the same name, while activateExtension uses them unchanged. The data and configuration
// folders lie inside the run folder, and the offscreen platform lets Qt run without a display. The
// extension's output file ends in .err so that diagnostics() picks it up.
std::vector<std::string> LumeportChain::applicationEnvironment() const {
    return {"XDG_DATA_HOME=" + (folder_ / "data").string(),
            "XDG_CONFIG_HOME=" + (folder_ / "config").string(),
            "LUMEPORT_EXTENSION_RUNNER=process",
            "QT_QPA_PLATFORM=offscreen",
            "LUMEPORT_EXTENSION_OUTPUT=" + (folder_ / "extension.err").string(),
            std::string("LUMEPORT_SUPERVISOR=") + (supervised_ ? "" : "none")};
}

// Must agree with where the activation command installs the extension: runningExtensions()
// compares executables with this path, and a mismatch makes activateExtension() report that no
// extension runs.
std::filesystem::path LumeportChain::installedExtensionExecutable() const {
    return folder_ / "data" / "corvane-lumeport" / "systemextensions" / std::string(build::kExtensionBundleIdentifier) /
           "bin" / "lumeport-camera-extension";
}

bool LumeportChain::startCamera(const std::string& scriptJson) { return startCamera(scriptJson, {}); }

bool LumeportChain::startCamera(const std::string& scriptJson, const std::vector<std::string>& extraOptions) {
    if (folder_.empty()) return false;
    const auto script = folder_ / "camera-script.json";
    // The temporary stream is closed at the end of this statement, so the script is completely
    // written before the simulator starts.
    std::ofstream(script) << scriptJson;
    const auto output = folder_ / "camera.out";
    SpawnedProcess::Options options;
    options.standardOutput = output;
    options.standardError = folder_ / "camera.err";
    // Port 0 lets the system choose a free port, so runs side by side do not collide; the real one
    // is read back from the output file.
    std::vector<std::string> arguments{
        programs_.cameraSim.string(),      "--model",  "Y 8",          "--port", "0", "--log",
        (folder_ / "camera.log").string(), "--script", script.string()};
    arguments.insert(arguments.end(), extraOptions.begin(), extraOptions.end());
    camera_ = SpawnedProcess::start(arguments, options);
    if (!camera_) return false;
    // On a time-out the simulator stays in camera_, so diagnostics() can still describe it and the
    // destructor stops it.
    endpoint_ = listeningEndpoint(output);
    return !endpoint_.empty();
}

// Uses the same file names and the same camera_ slot as startCamera(), so a chain has one main
// camera and cameraOperations() works for either kind. It sets umockdevDir_ rather than endpoint_,
// and that is what startApplication() tests to choose its launch.
bool LumeportChain::startUsbCamera(const std::string& scriptJson) {
    if (folder_.empty()) return false;
    const auto output = folder_ / "camera.out";
    const auto script = folder_ / "camera-script.json";
    std::ofstream(script) << scriptJson;
    SpawnedProcess::Options options;
    options.standardOutput = output;
    options.standardError = folder_ / "camera.err";
    // The same camera and log as the simulator on loopback.
    std::vector<std::string> argv = {programs_.usbCameraSim.string(),   "--model",  "Y 8",          "--log",
                                     (folder_ / "camera.log").string(), "--script", script.string()};
    camera_ = SpawnedProcess::start(argv, options);
    if (!camera_) return false;
    // It prints "UMOCKDEV_DIR=..." once the camera is on the bus.
    waitUntil(
        [&] {
            std::ifstream in(output);
            std::string line;
            if (!std::getline(in, line) || line.rfind("UMOCKDEV_DIR=", 0) != 0) return false;
            umockdevDir_ = line.substr(std::string("UMOCKDEV_DIR=").size());
            return true;
        },
        10s);
    return !umockdevDir_.empty();
}

// The same signal serves for unplugging and plugging in, and the chain keeps no record of the
// current state: callers must count their own calls.
void LumeportChain::toggleUsbCamera() {
    if (camera_) ::kill(camera_->pid(), SIGUSR1);
}

std::vector<testing::SimOperation> LumeportChain::cameraOperations() const {
    return testing::readSimOperationLog(folder_ / "camera.log");
}

// The timeout applies twice, to the command and to the wait for the node, with up to 10 s in
// between for the process to appear. With 30 s a call can therefore take about 70 s before it
// fails.
std::string LumeportChain::activateExtension(std::chrono::milliseconds timeout) {
    SpawnedProcess::Options options;
    options.environment = applicationEnvironment();
    options.standardOutput = folder_ / "activate.out";
    options.standardError = folder_ / "activate.err";
    auto activation = SpawnedProcess::start({programs_.application.string(), "--activate-extension"}, options);
    if (!activation) return "corvane-lumeport --activate-extension could not be started";
    const auto end = activation->waitForEnd(timeout);
    if (!end) return "corvane-lumeport --activate-extension did not end in time";
    if (!end->exitedWith(0)) return "corvane-lumeport --activate-extension " + end->description();

    if (!waitUntil([&] { return !runningExtensions().empty(); }, 10s))
        return "no extension runs from " + installedExtensionExecutable().string();
    // The process the runner started: supervised, the extension's supervisor,
    // and its child publishes the node.
    extensionPid_ = runningExtensions().front();
    if (!waitUntil(
            [&] {
                // The processes are listed again on each poll, since the one that publishes the
                // node may be a child started after extensionPid_ was recorded.
                for (const pid_t pid : runningExtensions()) {
                    if (const auto serial = nodeSerialPublishedBy(pid, "corvane-lumeport-source")) {
                        sourceSerial_ = *serial;
                        return true;
                    }
                }
                return false;
            },
            timeout))
        return "the extension (process " + std::to_string(extensionPid_) + ") published no source node";
    return {};
}

std::vector<pid_t> LumeportChain::runningExtensions() const {
    std::vector<pid_t> pids;
    std::error_code error;
    // The exe links in /proc hold resolved paths, so a run folder reached through a symbolic link
    // would never match unless resolved too. The weak form also accepts a path whose last parts do
    // not exist yet.
    const auto installed = std::filesystem::weakly_canonical(installedExtensionExecutable(), error);
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        // Only the all-digit entries of /proc are processes; this also keeps std::stoi from
        // throwing on names such as "self".
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code linkError;
        const auto executable = std::filesystem::read_symlink(entry.path() / "exe", linkError);
        const pid_t pid = std::stoi(name);
        // A link that cannot be read, as for kernel threads or another user's processes, is
        // skipped rather than treated as a failure.
        if (!linkError && executable == installed && processIsAlive(pid)) pids.push_back(pid);
    }
    return pids;
}

std::vector<pid_t> LumeportChain::otherProgramsOfTheApplication() const {
    std::vector<pid_t> pids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        // Direct children are left out along with the application itself, because a supervised
        // application does its work in a child process.
        if (application_ && (pid == application_->pid() || parentOf(pid) == application_->pid())) continue;
        std::error_code linkError;
        const auto executable = std::filesystem::read_symlink(entry.path() / "exe", linkError);
        if (linkError || !processIsAlive(pid)) continue;
        // Matching by bundle identifier instead of by path also finds copies that run from another
        // folder.
        const auto bundle = Bundle::containing(executable);
        if (bundle && bundle->identifier() == build::kAppBundleIdentifier) pids.push_back(pid);
    }
    return pids;
}

// Names only the first one found ended, in the order camera, application, extension. The extension
// is watched by pid alone, so no exit status can be given for it. Parts not started yet are passed
// over.
std::string LumeportChain::endedProcess() {
    if (camera_ && !camera_->isRunning()) return "the camera simulator " + camera_->end()->description();
    if (application_ && !application_->isRunning())
        return "the background application " + application_->end()->description();
    if (extensionPid_ > 0 && !processIsAlive(extensionPid_)) return "the extension has ended";
    return {};
}

// The name keys the map and names the output files, so it must be new within the run.
std::string LumeportChain::startOtherCamera(const std::string& name) {
    if (folder_.empty()) return {};
    const auto output = folder_ / (name + ".out");
    SpawnedProcess::Options options;
    options.standardOutput = output;
    options.standardError = folder_ / (name + ".err");
    auto process = SpawnedProcess::start({programs_.cameraSim.string(), "--model", "Y 8", "--name", name, "--port", "0",
                                          "--log", (folder_ / (name + ".log")).string()},
                                         options);
    if (!process) return {};
    // Stored before the wait, so that the destructor stops the simulator even when it never
    // reports its port.
    otherCameras_.emplace(name, std::move(*process));
    return listeningEndpoint(output);
}

std::vector<testing::SimOperation> LumeportChain::otherCameraOperations(const std::string& name) const {
    return testing::readSimOperationLog(folder_ / (name + ".log"));
}

LumeportChain::CommandResult LumeportChain::runApplicationCommand(const std::vector<std::string>& arguments) {
    // The counter gives each command its own files: command-1.out, command-2.out and so on.
    const std::string name = "command-" + std::to_string(++commands_);
    CommandResult result;
    // The end stays empty both when the command could not start and when it outlasts 20 s. The
    // output is read in either case, so a caller still sees what was printed.
    if (auto process = startApplicationCopy(name, arguments)) result.end = process->waitForEnd(20s);
    const auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    result.output = read(folder_ / (name + ".out"));
    result.errors = read(folder_ / (name + ".err"));
    return result;
}

// Needs a camera started before it. One on the emulated bus is left for the application to find by
// itself, so no arguments are passed; otherwise the endpoint is given.
bool LumeportChain::startApplication() {
    if (!umockdevDir_.empty()) return startApplication({});
    return startApplication({"--camera", endpoint_, "--no-usb"});
}

// Success means still running after three seconds, so each successful call takes that long.
bool LumeportChain::startApplication(const std::vector<std::string>& arguments) {
    // With the camera on the emulated USB bus the application sees that bus
    // through umockdev's preload library.
    std::vector<std::string> environment;
    if (!umockdevDir_.empty()) environment = {"LD_PRELOAD=libumockdev-preload.so.0", "UMOCKDEV_DIR=" + umockdevDir_};
    application_ = startApplicationCopy("application", arguments, environment);
    if (!application_) return false;
    // A second instance ends within moments of its launch.
    return !application_->waitForEnd(3s);
}

std::optional<SpawnedProcess> LumeportChain::startApplicationCopy(const std::string& name,
                                                                  const std::vector<std::string>& arguments,
                                                                  const std::vector<std::string>& environment) {
    SpawnedProcess::Options options;
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (const auto& entry : applicationEnvironment()) {
        // Leaves out a default that the caller overrides, so that no name is in the list twice.
        // Passing "XDG_DATA_HOME=/other" drops the chain's own entry and keeps the other five.
        const bool replaced = std::any_of(environment.begin(), environment.end(),
                                          [&](const std::string& other) { return nameOf(other) == nameOf(entry); });
        if (!replaced) options.environment.push_back(entry);
    }
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    options.standardOutput = folder_ / (name + ".out");
    options.standardError = folder_ / (name + ".err");
    std::vector<std::string> argv = {programs_.application.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return SpawnedProcess::start(argv, options);
}

pid_t LumeportChain::applicationWorker() const {
    if (!application_) return -1;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (parentOf(pid) != application_->pid() || !processIsAlive(pid)) continue;
        std::error_code linkError;
        // The child must run the application's own program, so a helper it started is not mistaken
        // for the worker. The paths are compared as they stand: programs_.application has to be
        // absolute and free of symbolic links.
        if (std::filesystem::read_symlink(entry.path() / "exe", linkError) == programs_.application) return pid;
    }
    return -1;
}

VideoClient* LumeportChain::startClient(const std::string& name, const std::string& nodeName,
                                        const ClientFormat* format) {
    return startClient(name, ClientMode{format}, nodeName);
}

VideoClient* LumeportChain::startClient(const std::string& name, const ClientMode& mode, const std::string& nodeName) {
    const auto frames = folder_ / name;
    // multifilesink does not create directories, so the frame folder must exist before the client
    // starts.
    std::filesystem::create_directories(frames);
    const auto log = folder_ / (name + ".log");
    SpawnedProcess::Options options;
    options.standardOutput = log;
    options.standardError = folder_ / (name + ".err");
    const std::string size = ",width=" + std::to_string(mode.width) + ",height=" + std::to_string(mode.height);
    const std::string rate =
        mode.framesPerSecond > 0 ? ",framerate=" + std::to_string(mode.framesPerSecond) + "/1" : "";
    // A client of a given rate logs each buffer as it comes (gst-launch's
    // -v shows the identity element's last message), line by line.
    std::vector<std::string> argv;
    // Standard output goes to a file, where the C library would buffer whole blocks; stdbuf -oL
    // makes each line reach the log as it is printed.
    if (mode.framesPerSecond > 0) {
        argv = {"stdbuf", "-oL", "gst-launch-1.0", "-v"};
    } else {
        argv = {"gst-launch-1.0", "-q"};
    }
    // target-object takes either a node name or a serial. The serial singles out this run's node
    // even when another one has the same name.
    argv.insert(argv.end(),
                {"pipewiresrc", "target-object=" + (nodeName.empty() ? std::to_string(sourceSerial_) : nodeName),
                 "do-timestamp=true", "!"});
    // A caps filter right after the source forces the mode on the camera: NV12 at 640 by 480 and
    // 30 gives "video/x-raw,format=NV12,width=640,height=480,framerate=30/1". With neither format
    // nor rate there is no filter here, and the size appears only after the conversion below.
    if (mode.format) {
        argv.insert(argv.end(), {std::string("video/x-raw,format=") + mode.format->name + size + rate, "!"});
    } else if (!rate.empty()) {
        argv.insert(argv.end(), {"video/x-raw" + size + rate, "!"});
    }
    // Placed ahead of videorate, so it reports buffers that are dropped further on as well.
    if (mode.framesPerSecond > 0) argv.insert(argv.end(), {"identity", "silent=false", "!"});
    // Five frames a second are plenty to follow the screens and keep the
    // files the client writes small; old files are deleted as it goes.
    argv.insert(argv.end(), {"videorate", "drop-only=true", "max-rate=5", "!"});
    // The conversion follows the rate limit, so that only the frames to be written are converted.
    if (!mode.format) argv.insert(argv.end(), {"videoconvert", "!", "video/x-raw,format=RGBA" + size, "!"});
    // At five frames a second, 40 files hold about the last eight seconds.
    argv.insert(argv.end(), {"multifilesink", "location=" + (frames / "frame-%05d.frame").string(), "max-files=40"});
    auto process = SpawnedProcess::start(argv, options);
    if (!process) return nullptr;
    // Each client has its own allocation, so pointers handed out earlier stay valid when the
    // vector grows. The chain owns them, and they end with it.
    clients_.push_back(
        std::make_unique<VideoClient>(VideoClient{std::move(*process), ClientFrameFolder(frames, mode), log, mode}));
    return clients_.back().get();
}

// SIGINT is what Ctrl-C sends, and gst-launch-1.0 shuts its pipeline down on it. The client stays
// in clients_, so its frames and log can still be examined afterwards.
std::optional<ProcessEnd> LumeportChain::stopClient(VideoClient& client) { return client.process.stop(SIGINT, 10s); }

std::string LumeportChain::diagnostics() {
    std::ostringstream text;
    text << "run folder " << folder_ << "\n";
    const auto state = [](std::optional<SpawnedProcess>& process) -> std::string {
        if (!process) return "not started";
        if (process->isRunning()) return "running as " + std::to_string(process->pid());
        return process->end()->description();
    };
    text << "camera simulator: " << state(camera_) << "\nbackground application: " << state(application_) << "\n";
    text << "extension: first " << extensionPid_ << ", running now:";
    for (const pid_t pid : runningExtensions()) text << " " << pid;
    text << "\nother programs of the background application's bundle:";
    for (const pid_t pid : otherProgramsOfTheApplication()) {
        std::error_code linkError;
        text << " " << pid << " ("
             << std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", linkError).string() << ")";
    }
    text << "\n";
    std::error_code error;
    // Does not descend into subfolders, so the clients' frame folders and the installed extension
    // are passed over.
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        const auto extension = entry.path().extension();
        if (extension != ".err" && extension != ".out" && extension != ".log") continue;
        // This log is shown below as parsed operations instead.
        if (entry.path().filename() == "camera.log") continue;
        if (std::filesystem::file_size(entry.path(), error) == 0) continue;
        text << "--- " << entry.path().filename().string() << "\n" << tailOf(entry.path(), 20);
    }
    const auto operations = cameraOperations();
    text << "--- the camera's last operations (of " << operations.size() << ")\n";
    // The size is unsigned, so it is compared before subtracting: 40 operations start at index 25,
    // while 10 start at 0 instead of wrapping around to a huge index.
    for (std::size_t i = operations.size() > 15 ? operations.size() - 15 : 0; i < operations.size(); ++i) {
        text << "    connection " << operations[i].connection << ": " << operations[i].request() << " -> "
             << operations[i].response.value_or("dropped") << "\n";
    }
    return text.str();
}

} // namespace lumeport::e2e
