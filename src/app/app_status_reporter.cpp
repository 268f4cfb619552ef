/*
 * Fills one status record from the stream manager, the extension manager and the device check,
 * each reached through a function that may be unset; a source that cannot be reached leaves its
 * fields alone. The frame count and time of a call are kept for the next one, which derives the
 * frame rate from the differences. Those two values are shared between calls without a lock.
 */
#include "app/app_status_reporter.h"

#include "app/lp_stream_manager.h"
#include "app/lp_system_extension_manager.h"

namespace lumeport {

AppStatus AppStatusReporter::snapshot(std::chrono::steady_clock::time_point now, std::int64_t wallClockSeconds) {
    AppStatus status;
    status.pid = sources_.pid;
    status.version = sources_.version;
    status.updated = wallClockSeconds;
    status.extensionRunner = sources_.extensionRunner;

    if (auto stream = sources_.streamManager ? sources_.streamManager() : nullptr) {
        status.streaming = stream->isStreaming();
        status.clients = stream->videoClients();
        status.v4l2Device = stream->v4l2Device();
        status.impostors = stream->impostorNodes();
        const PixelBufferRef shown = status.streaming ? stream->lastSentFrame() : nullptr;
        if (auto controller = stream->deviceController()) status.camera = controller->cameraStatus(shown);

        const std::uint64_t frames = stream->framesSent();
        // The first call has no earlier time, and an unmoved clock would divide by zero, so
        // neither sets a rate. With 150 frames before, 180 now and 1.5 seconds between, the rate
        // is 30 / 1.5 = 20.
        if (previousTime_ && now > *previousTime_) {
            const double seconds = std::chrono::duration<double>(now - *previousTime_).count();
            status.framesPerSecond = static_cast<double>(frames - previousFrames_) / seconds;
        }
        previousFrames_ = frames;
        previousTime_ = now;

        if (const auto intake = stream->sinkIntake(); intake.stalled) {
            status.framesNotTakenSeconds = std::chrono::duration<double>(intake.notTakenFor).count();
            status.extensionStopped = intake.stopped;
        }
        status.extensionRestartAfterSeconds =
            std::chrono::duration<double>(stream->sinkIntakeLimits().restartAfter).count();
    }
    if (auto extension = sources_.extensionManager ? sources_.extensionManager() : nullptr) {
        status.extensionVersion = extension->installedExtensionVersion();
        status.extensionReady = extension->isReady();
    }
    if (sources_.v4l2DeviceCheck) status.v4l2 = sources_.v4l2DeviceCheck();
    return status;
}

} // namespace lumeport
