// lumeport-camera-probe: runs the camera side alone, as while streaming,
// against one camera and prints what happens. See kProbeUsage.

#include "camera/family_start_live_view_ready.h"
#include "common/dispatch_queue.h"
#include "common/program_version.h"
#include "common/serial_queue.h"
#include "display/png_writer.h"
#include "observed_device_browser.h"
#include "platform/procfs/proc_applications.h"
#include "platform/ptpip/ptpip_device_browser.h"
#include "platform/usb/usb_device_browser.h"
#include "probe_options.h"
#include "probe_reporter.h"
#include "probe_verdict.h"
#include "controller/ptp_device_controller.h"
#include "ptp/ptp_camera_connection_manager.h"
#include "streaming_driver.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The stream manager gives a closing session 11 passes of one second.
constexpr auto kSessionEndLimit = 11s;

// Set in the signal handler and read by the waiting loop in main, hence atomic.
std::atomic<bool> interrupted{false};

// Does no more than set the flag and restore the default actions; the orderly ending is left to
// main, which looks at the flag about every 20 ms.
void onSignal(int)
{
    interrupted = true;
    // A second Ctrl-C ends the probe at once.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

} // namespace

// Returns 2 for bad options, 1 when the session does not close in time or the picture cannot be
// written, and 0 otherwise. The verdict is only printed and does not change the status.
int main(int argc, char** argv)
{
    using namespace lumeport;
    using namespace lumeport::probe;

    std::string error;
    auto options = ProbeOptions::parse(std::vector<std::string>(argv + 1, argv + argc), error);
    if (!options) {
        std::fprintf(stderr, "%s\n%s", error.c_str(), kProbeUsage);
        return 2;
    }
    // Help and version are answered before any queue or browser exists, so neither needs a camera;
    // help wins if both are given.
    if (options->help) {
        std::fputs(kProbeUsage, stdout);
        return 0;
    }
    if (options->version) {
        std::printf("%s\n", versionLine("lumeport-camera-probe").c_str());
        return 0;
    }

    // The probe is its own process, so it names its serial queue itself
    // before anything on the camera side asks for it.
    setSerialDispatchQueue(SerialQueue::create("com.corvane.lumeport.probe"));
    // Camera callbacks get a queue of their own, apart from the serial queue. It is declared
    // outside the block below so that it outlives the browser and can be drained at the end.
    auto callbackQueue = SerialQueue::create("com.corvane.lumeport.probe.camera");
    auto reporter = std::make_shared<ProbeReporter>(stdout);

    // Installed before the browser is created, so a Ctrl-C during the search for a camera also
    // leads to the orderly ending.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    // Kept outside the block, whose end destroys the driver, the controller, the manager and the
    // browser before the callback queue is drained.
    int status = 0;
    {
        std::shared_ptr<DeviceBrowser> browser;
        if (options->endpoint) {
            reporter->print("probing the PTP/IP camera at " + options->endpoint->text());
            browser = std::make_shared<PtpIpDeviceBrowser>(std::vector{*options->endpoint}, callbackQueue,
                                                           PtpIpDeviceBrowser::Options{});
        } else {
            reporter->print("probing the first USB camera");
            browser = std::make_shared<UsbDeviceBrowser>(callbackQueue, UsbDeviceBrowser::Options{});
        }
        auto manager = PTPCameraConnectionManager::create({ObservedDeviceBrowser::create(std::move(browser), reporter)},
                                                          std::make_shared<ProcApplications>());
        auto controller = PTPDeviceController::create(manager);
        auto driver = StreamingDriver::create(controller, serialDispatchQueue(),
                                              [reporter](const StreamingDriver::Snapshot& snapshot) {
                                                  reporter->stateChanged(snapshot);
                                              });
        // Taken before the start, so both the duration and the frame rate include the time spent
        // finding and opening the camera. The steady clock keeps a change of the system time from
        // shortening or stretching the run.
        const auto started = std::chrono::steady_clock::now();
        driver->start();
        const auto end = started + options->duration;
        while (!interrupted && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        const double streamed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        reporter->print(interrupted ? "interrupted: ending live view and the session"
                                    : "time is up: ending live view and the session");

        // Collected before suspend(), which ends live view and the session and would leave the
        // state after the ending instead of the one the run reached.
        ProbeObservation seen;
        seen.camerasFound = reporter->camerasFound();
        seen.sessionFailure = reporter->sessionFailure();
        seen.sessionOpened = reporter->sessionOpened();
        seen.heldByAnotherProcess = manager->isFirstCameraHeldByAnotherProcess();
        if (!manager->heldByAnotherProgram().empty()) {
            // The program noted earlier may have quit by now, in which case no holder is found and
            // the general text is used. A holder without a name reads like "? (pid 42)".
            const auto holder = manager->runningMakerCameraApplication();
            seen.heldByAnotherProgram = holder ? holder->localizedName.value_or("?") + " (pid " +
                                                     std::to_string(holder->processIdentifier) + ")"
                                               : "a camera application that has ended since";
        }
        const auto state = controller->cameraContext()->liveViewState();
        // The cast gives null in any other state, and the prohibition is then left unset.
        if (const auto starting = std::dynamic_pointer_cast<FamilyStartLiveViewReady>(state))
            seen.liveViewProhibition = prohibitionConditionNames(starting->prohibitCondition());
        seen.liveViewFrames = reporter->frames();
        seen.lastState = std::string(state->stateName());

        // Read before suspend() for the same reason: afterwards it could not tell whether there
        // had been a session to end.
        const bool hadSession = controller->hasConnected();
        const bool closed = driver->suspend(kSessionEndLimit);
        if (!hadSession)
            reporter->print(reporter->camerasFound() ? "no camera session was open" : "no camera was found");
        else
            reporter->print(closed ? "session ended" : "the session did not end in time");
        reporter->print("state: " + std::string(controller->cameraContext()->liveViewState()->stateName()));
        // Applies even when there was no session and the message above said so.
        if (!closed)
            status = 1;

        char summary[128];
        // The rate is averaged over the whole run: 300 frames in 10.0 s give 30.0 per second. The
        // exchange count is read after suspend(), so it can include the commands that ended the
        // session.
        std::snprintf(summary, sizeof(summary), "%d exchanges, %d live-view frames in %.1f s (%.1f per second)",
                      reporter->exchanges(), reporter->frames(), streamed,
                      streamed > 0 ? reporter->frames() / streamed : 0.0);
        reporter->print(summary);
        reporter->print(probeVerdict(seen));

        if (options->pngPath) {
            // The driver's latest snapshot may carry no picture; the controller's buffer is then
            // used instead.
            PixelBufferRef last = driver->latest().pixelBuffer;
            if (!last)
                last = controller->pixelBuffer();
            if (writePng(*last, *options->pngPath)) {
                reporter->print("last frame written to " + options->pngPath->string());
            } else {
                std::fprintf(stderr, "cannot write %s\n", options->pngPath->c_str());
                // A picture that cannot be written changes the exit status, although the summary
                // and the verdict have already been printed.
                status = 1;
            }
        }
    }
    // The stopped browser's last reports still hold cameras, and a camera
    // holds the callback queue: let them run out while the queue is ours,
    // so that it is not released from its own thread.
    callbackQueue->sync([] {});
    // The first call returns once the blocks queued before it have run; this one also waits for
    // blocks that those queued in turn.
    callbackQueue->sync([] {});
    return status;
}
