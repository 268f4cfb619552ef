// The camera side under an event flood, beside the same camera without one:
// the PTP/IP backend, connection manager and device controller against the
// camera simulator, driven as while streaming. For each run it prints the
// resident memory 5 s into live view and at the end, the growth between
// them, the peak, and the camera frames fetched per second in between.
//
//   bench_camera_event_flood [SECONDS]    (default 60 per run)
#include "common/serial_queue.h"
#include "platform/procfs/proc_applications.h"
#include "platform/ptpip/ptpip_device_browser.h"
#include "controller/ptp_device_controller.h"
#include "ptp/ptp_camera_connection_manager.h"
#include "streaming_driver.h"
#include "support/camera_sim_process.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace lumeport {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Reads the resident size of this process in kB from procfs, or -1 when the line is absent. The
// simulator runs as a separate process, so its memory is not part of the figure.
long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind with position 0 is a prefix test. stol skips the blanks after the colon and stops
        // at the unit, so "VmRSS:   51234 kB" gives 51234.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

// Live-view frames the simulator has answered so far.
long framesServed(const fs::path& log)
{
    // The log is reread from its start on each call, so the result is a running total and callers
    // subtract two calls. A log that cannot be opened counts as 0 frames.
    std::ifstream file(log);
    std::string line;
    long frames = 0;
    while (std::getline(file, line)) {
        // Both texts must stand on one log line, spelled exactly so without blanks; a frame
        // request answered with another response code is not counted.
        if (line.find("\"code\":\"0x9428\"") != std::string::npos && line.find("\"response\":\"0x2001\"") != std::string::npos)
            ++frames;
    }
    return frames;
}

struct RunResult {
    long rssAtLiveViewKb = 0;
    long rssAtEndKb = 0;
    long rssPeakDuringKb = 0;
    double framesPerSecond = 0;
    bool reachedLiveView = false;
};

RunResult run(const std::string& label, const std::string& script, int seconds, const fs::path& folder)
{
    RunResult result;
    fs::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the script is completely on
    // disk before the simulator is started with its path.
    std::ofstream(folder / "script.json") << script;
    const fs::path log = folder / "operations.jsonl";
    auto sim = CameraSimProcess::start(LUMEPORT_CAMERA_SIM_PATH, {"--model", "U8", "--script", (folder / "script.json").string(),
                                                                  "--log", log.string()});
    if (!sim) {
        std::fprintf(stderr, "%s: the camera simulator did not start\n", label.c_str());
        return result;
    }
    auto callbackQueue = SerialQueue::create("com.corvane.lumeport.bench.camera");
    auto browser = std::make_shared<PtpIpDeviceBrowser>(std::vector{*PtpIpEndpoint::parse(sim->endpoint())},
                                                        callbackQueue, PtpIpDeviceBrowser::Options{});
    auto manager = PTPCameraConnectionManager::create({browser}, std::make_shared<ProcApplications>());
    auto controller = PTPDeviceController::create(manager);
    auto driver = probe::StreamingDriver::create(controller, serialDispatchQueue());
    driver->start();

    const auto limit = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < limit && driver->latest().stateName != "U8LiveViewing")
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The state is read again because the loop also ends at the 60 s limit. A run that missed live
    // view still goes through the measurement, and main discards its numbers.
    result.reachedLiveView = driver->latest().stateName == "U8LiveViewing";
    // Buffers and decoder state settle in the first seconds of live view.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    result.rssAtLiveViewKb = residentKilobytes();
    const long framesBefore = framesServed(log);
    const auto measured = Clock::now();
    // Starting from the first sample keeps the peak from falling below it. Sampling is every 500
    // ms, so a shorter spike between two samples goes unseen.
    result.rssPeakDuringKb = result.rssAtLiveViewKb;
    while (Clock::now() < measured + std::chrono::seconds(seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        result.rssPeakDuringKb = std::max(result.rssPeakDuringKb, residentKilobytes());
    }
    // The loop can overrun by up to one sleep, so the rate is divided by the time that really
    // passed, not by the requested seconds.
    const double elapsed = std::chrono::duration<double>(Clock::now() - measured).count();
    result.rssAtEndKb = residentKilobytes();
    result.framesPerSecond = static_cast<double>(framesServed(log) - framesBefore) / elapsed;

    driver->stop();
    driver.reset();
    controller.reset();
    manager.reset();
    browser.reset();
    // The first sync waits for what is already queued, the second for what those callbacks queued
    // in turn. The simulator object is a local, so it outlives the camera objects released above.
    callbackQueue->sync([] {});
    callbackQueue->sync([] {});
    callbackQueue.reset();
    return result;
}

} // namespace
} // namespace lumeport

int main(int argc, char** argv)
{
    using namespace lumeport;
    // atoi yields 0 for text that is not a number, so "abc", "0" and "-5" all run for 1 second.
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
    // Must be set before run, which hands this queue to the driver.
    setSerialDispatchQueue(SerialQueue::create("com.corvane.lumeport.bench"));
    const fs::path folder = fs::temp_directory_path() / ("lumeport-event-flood-" + std::to_string(::getpid()));

    std::printf("%-10s %14s %12s %12s %12s %10s\n", "run", "RSS@start(kB)", "RSS@end(kB)", "growth(kB)", "peak(kB)",
                "frames/s");
    int status = 0;
    // Both runs share one process, so the second may start with memory the first left behind;
    // growth is therefore taken within a run. Separate subfolders keep their frame counts apart.
    for (const auto& [label, script] : {std::pair{"quiet", "{}"}, std::pair{"flood", R"({"event_flood": {"from_ms": 0}})"}}) {
        const RunResult r = run(label, script, seconds, folder / label);
        if (!r.reachedLiveView) {
            std::printf("%-10s did not reach live view\n", label);
            status = 1;
            continue;
        }
        std::printf("%-10s %14ld %12ld %12ld %12ld %10.1f\n", label, r.rssAtLiveViewKb, r.rssAtEndKb,
                    r.rssAtEndKb - r.rssAtLiveViewKb, r.rssPeakDuringKb, r.framesPerSecond);
        std::fflush(stdout);
    }
    setSerialDispatchQueue(nullptr);
    fs::remove_all(folder);
    return status;
}
