#pragma once

#include "app/media_hardware.h"
#include "app/sink_intake_watch.h"
#include "app/sink_stream_property_listener.h"
#include "common/impostor_report.h"
#include "common/running_applications.h"
#include "common/thread_base.h"
#include "controller/device_controller.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeport {

// The four-character code of a selector name ("sink" gives 0x73696E6B);
// 0 unless the text has exactly four bytes.
std::uint32_t convertedToCMIOObjectPropertySelectorName(std::string_view name);

// A client of the virtual camera, from the extension's client list.
struct VideoClient {
    int pid = 0;
    // Its executable, "unknown" when it cannot be read.
    std::string program;
    // It reads the V4L2 device (the extension lists it among that device's
    // readers), not the PipeWire camera.
    bool v4l2 = false;
};

// Feeds the virtual camera. A worker named "stream": once a second it finds
// the virtual camera's device and streams, listens to the client list the
// extension publishes on the source stream, and starts the sink stream while
// a camera session is up and a video application uses the virtual camera.
// While streaming, a 16 ms timer on serialDispatchQueue advances the camera
// side and enqueues its current pixel buffer into the sink.
//
// The stream thread and the serial queue both touch the stream state; a
// recursive mutex serialises them. The frame tick only tries the lock: a
// frame that falls inside a start or stop is skipped rather than making the
// queue wait (state changes of the camera strategies need that queue while
// a stop waits for the camera session to end).
class LPStreamManager : public LPThreadBase, public std::enable_shared_from_this<LPStreamManager> {
public:
    struct Dependencies {
        std::shared_ptr<MediaHardware> hardware;
        std::shared_ptr<RunningApplications> runningApplications;
        // Makes the one device controller, on the first eligible tick.
        std::function<std::shared_ptr<DeviceController>()> makeDeviceController;
        std::function<bool()> isExtensionReady;
        std::function<bool()> isConsoleUser;
        // The executable path of a process; absent when it cannot be read.
        std::function<std::optional<std::string>(int pid)> processPath;
        // Client executables that never count as video applications.
        std::vector<std::string> ignoredClients;
        // Ends the camera extension, which takes no frames from the sink
        // (its process is stopped, its link does not run), and starts it
        // again; called with why, on the stream thread. Absent: it is only
        // reported.
        std::function<void(const std::string& reason)> restartExtension;
        // The camera extension's serving processes that are stopped by a
        // signal; asked once a second while the extension is ready. Absent:
        // not looked at.
        std::function<std::vector<int>()> stoppedExtensionProcesses;
        // When the sink counts as not taking frames, and when the extension
        // is restarted for it.
        SinkIntakeWatch::Limits sinkIntakeLimits;
        // The clock of that watch; steady_clock::now when absent.
        std::function<SinkIntakeWatch::Clock::time_point()> now;
    };

    static constexpr int frameRate = 60;

    static void setSharedDependencies(Dependencies dependencies);
    // The process's instance, created on first use with the name "stream".
    static std::shared_ptr<LPStreamManager> shared();

    static std::shared_ptr<LPStreamManager> create(Dependencies dependencies, std::string monitorName = "stream");
    ~LPStreamManager() override;

    // Stops the stream, then the worker loop.
    void stop() override;

    // Whether any of the process IDs is a running application that is not
    // on the ignore list. Every ID is examined.
    bool isNeedSinkStream(const std::vector<std::int32_t>& processIDs) const;
    // The linked processes that count as video clients: running, not daemons,
    // not on the ignore list; each one's path is read once.
    std::vector<VideoClient> videoClientsAmong(const std::vector<std::int32_t>& processIDs) const;
    // The device whose UID is uuid; absent when none is found.
    std::optional<MediaObjectID> getCMIODeviceID(const std::string& uuid) const;
    // The executable path of a process, "unknown" when it cannot be read.
    std::string getProcessPath(int pid) const;

    // The tick body, also driven directly by tests.
    void tick();
    // The enqueue tick body.
    void enqueueTick();
    // A new camera frame arrived: has the sink queue write it ahead of the
    // next tick (run on the serial queue; also driven by tests).
    void prepareNewFrame();

    bool isStreaming() const { return isStreaming_.load(); }
    bool isClientConnected() const { return isClientConnected_.load(); }
    std::shared_ptr<DeviceController> deviceController() const { return deviceController_.load(); }
    std::optional<MediaObjectID> deviceId() const;
    std::optional<MediaObjectID> sourceStreamId() const;
    std::optional<MediaObjectID> sinkStreamId() const;
    bool hasSinkStreamQueue() const;
    bool hasActiveListener() const;

    // For the status query; any thread. The clients of the virtual camera
    // other than this application (as last listed by the extension), the
    // frame enqueued last (nullptr until one was, and after the stream
    // stopped) and the number of frames enqueued so far.
    std::vector<VideoClient> videoClients() const;
    // The V4L2 device the extension writes ("/dev/video9"), as it last
    // said on the source stream; empty while it writes none.
    std::string v4l2Device() const;
    // The nodes of other processes posing as the virtual camera, as the
    // extension shows them on the source stream now.
    std::vector<ImpostorNode> impostorNodes() const;
    PixelBufferRef lastSentFrame() const { return lastSentFrame_.load(); }
    // Whether the extension takes the frames of the sink stream.
    SinkIntakeWatch::Reading sinkIntake() const { return sinkIntake_.reading(); }
    const SinkIntakeWatch::Limits& sinkIntakeLimits() const { return sinkIntake_.limits(); }
    std::uint64_t framesSent() const { return framesSent_.load(std::memory_order_relaxed); }

protected:
    void monitor(const TimerHandle& timer) override;

private:
    struct Passkey {};

public:
    LPStreamManager(Passkey, Dependencies dependencies, std::string monitorName);

private:
    void prepareStream();
    bool createSinkStreamQueue();
    // The prepared device still lists the prepared source and sink streams.
    bool preparedStreamsStillPublished() const;
    void addPropertyListener();
    void removePropertyListener();
    void startStream();
    void stopStream();
    // Drops the queue, the listener and the IDs; the next tick finds them again.
    void releasePreparedStream();
    void enqueueBuffer();
    void setClientConnected(bool connected);
    void didChangeClientList(MediaObjectID sourceStream, std::uint32_t count, const MediaPropertyAddress* addresses);
    // Reads the source stream's V4L2 properties and marks the clients that
    // read the V4L2 device. Called with every client list and each tick:
    // the device may change while the list stays the same.
    void refreshV4l2Readers(MediaObjectID sourceStream);
    void waitForSessionEnd(const std::shared_ptr<DeviceController>& controller);
    SinkIntakeWatch::Clock::time_point now() const;
    // Looks whether the extension's process is stopped, tells the user once
    // when the sink stalls, and has the extension restarted when the stall
    // lasts. Stream thread.
    void watchSinkIntake();

    const Dependencies dependencies_;
    std::atomic<std::shared_ptr<DeviceController>> deviceController_;
    std::shared_ptr<DispatchTimerSource> enqueueBufferTimer_;
    std::atomic<bool> isStreaming_{false};
    std::atomic<bool> isClientConnected_{false};

    mutable std::recursive_mutex streamMutex_;
    std::optional<MediaObjectID> deviceId_;
    std::optional<MediaObjectID> sourceStreamId_;
    std::optional<MediaObjectID> sinkStreamId_;
    std::shared_ptr<SinkBufferQueue> sinkStreamQueue_;
    std::unique_ptr<SinkStreamPropertyListener> sinkStreamPropertyListener_;

    mutable std::mutex clientsMutex_;
    std::vector<VideoClient> videoClients_;
    std::string v4l2Device_;
    std::atomic<PixelBufferRef> lastSentFrame_;
    std::atomic<std::uint64_t> framesSent_{0};
    SinkIntakeWatch sinkIntake_;
    // The current stall was told already (stream thread).
    bool stallNoticed_ = false;
};

} // namespace lumeport
