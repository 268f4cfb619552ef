/*
 * Moves camera frames into the virtual camera's sink stream and decides when that stream runs. The
 * worker tick finds the device, hooks a listener to the source stream and creates the camera
 * controller; the listener's client lists set isClientConnected_, which a later tick turns into a
 * start or a stop. Between the two, a timer on the serial queue runs the controller and enqueues
 * its picture. The IDs, the queue and the listener change under streamMutex_, the client list
 * under clientsMutex_. A failed start or enqueue drops everything that was found, and the next
 * eligible tick looks for it again.
 */
#include "app/lp_stream_manager.h"

#include "common/host_clock.h"
#include "common/lp_const.h"
#include "common/log.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>
#include <thread>

namespace lumeport {

namespace {

// The mutex guards the other two members, so that two first callers of shared() cannot create two
// managers.
struct SharedStreamManagerState {
    std::mutex mutex;
    std::optional<LPStreamManager::Dependencies> dependencies;
    std::shared_ptr<LPStreamManager> instance;
};

SharedStreamManagerState& sharedState() {
    static SharedStreamManagerState state;
    return state;
}

// Pieces that are not decimal 32-bit numbers name no client; an empty list
// names none.
std::vector<std::int32_t> parseProcessIDs(std::string_view list) {
    std::vector<std::int32_t> ids;
    std::size_t start = 0;
    // For "12,x,34" the pieces start at 0, 3 and 5 and give 12 and 34. The last piece has no
    // comma, so comma becomes 7, the size, and start becomes 8, which ends the loop. An empty list
    // makes one pass over an empty piece.
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        const std::string_view piece = list.substr(start, comma - start);
        std::int32_t value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // from_chars stops at the first character it cannot use, so the end test is what rejects
        // "12a"; a number beyond 32 bits fails by its error code. A leading minus is accepted.
        if (!piece.empty() && error == std::errc() && end == piece.data() + piece.size()) ids.push_back(value);
        start = comma + 1;
    }
    return ids;
}

constexpr MediaPropertyAddress globalAddress(std::uint32_t selector) {
    return {selector, media_selector::kScopeGlobal, media_selector::kElementMain};
}

} // namespace

std::uint32_t convertedToCMIOObjectPropertySelectorName(std::string_view name) {
    if (name.size() != 4) return 0;
    std::uint32_t code = 0;
    // The first character ends in the highest byte: 0x73, 0x7369, 0x73696E, 0x73696E6B for "sink".
    // The byte is unsigned so that values above 0x7F do not spread their sign into the bytes
    // before them.
    for (unsigned char byte : name) code = (code << 8) | byte;
    return code;
}

// Must come before the first shared() call: an instance that exists keeps the dependencies it was
// created with.
void LPStreamManager::setSharedDependencies(Dependencies dependencies) {
    std::lock_guard lock(sharedState().mutex);
    sharedState().dependencies = std::move(dependencies);
}

// The lock is held during create and the mutex is not recursive, so nothing that create runs may
// call shared() itself.
std::shared_ptr<LPStreamManager> LPStreamManager::shared() {
    std::lock_guard lock(sharedState().mutex);
    auto& state = sharedState();
    if (!state.instance) {
        if (!state.dependencies) fatalError("the stream manager was used before its dependencies were set");
        state.instance = create(*state.dependencies);
    }
    return state.instance;
}

std::shared_ptr<LPStreamManager> LPStreamManager::create(Dependencies dependencies, std::string monitorName) {
    // The timer is added after construction because its callback needs a weak pointer, and none
    // exists until make_shared has returned. A strong one would have the manager and its own timer
    // keep each other alive.
    auto manager = std::make_shared<LPStreamManager>(Passkey{}, std::move(dependencies), std::move(monitorName));
    // First deadline now, every 16 ms, strict; suspended until a stream starts.
    std::weak_ptr<LPStreamManager> weakManager = manager;
    manager->enqueueBufferTimer_ =
        serialDispatchQueue().makeTimer(std::chrono::nanoseconds(0), std::chrono::milliseconds(16), [weakManager] {
            if (auto self = weakManager.lock()) self->enqueueTick();
        });
    return manager;
}

// sinkIntake_ takes its limits from the member, since the parameter has been moved from by then.
// This relies on dependencies_ being declared before sinkIntake_.
LPStreamManager::LPStreamManager(Passkey, Dependencies dependencies, std::string monitorName)
    : LPThreadBase(std::move(monitorName)),
      dependencies_(std::move(dependencies)),
      sinkIntake_(dependencies_.sinkIntakeLimits) {}

LPStreamManager::~LPStreamManager() {
    // create assigns the timer after construction, so it can still be null here.
    if (enqueueBufferTimer_) enqueueBufferTimer_->cancel();
}

void LPStreamManager::stop() {
    stopStream();
    LPThreadBase::stop();
}

void LPStreamManager::monitor(const TimerHandle&) { tick(); }

// Each tick takes one path. A gate that fails stops the stream; the first tick past the gates only
// creates the controller; later ones either keep the stream running or stop it and advance the
// controller. startStream and stopStream return at once when there is nothing to change, so
// calling them every tick is harmless.
void LPStreamManager::tick() {
    // Placed ahead of the gates so that it also runs on ticks that return early.
    watchSinkIntake();
    if (!dependencies_.isExtensionReady()) {
        stopStream();
        return;
    }
    if (!dependencies_.isConsoleUser()) {
        stopStream();
        return;
    }
    // Done even while no client is known: the listener installed here is the one source of a true
    // isClientConnected_, so without it the stream could not start.
    prepareStream();

    auto controller = deviceController_.load();
    if (!controller) {
        controller = dependencies_.makeDeviceController();
        // The decode of a new camera frame starts when it arrives, on the
        // serial queue between ticks: the tick then only queues it, at its
        // own steady cadence, and the frame waits for it already drawn. A
        // picture larger than the display takes several times as long to
        // decode and could still be decoding when the next tick is due,
        // which would hold up that tick's frame request: it is drawn in the
        // tick, after the request has gone out.
        std::weak_ptr<LPStreamManager> weakSelf = weak_from_this();
        // The manager owns the controller that keeps this handler, so the handler holds the
        // manager weakly. A picture that exceeds the display in just one dimension is already left
        // to the tick.
        controller->setLiveFrameHandler([weakSelf](PixelSize picture) {
            if (picture.width > kDisplayPixelWidth || picture.height > kDisplayPixelHeight) return;
            serialDispatchQueue().async([weakSelf] {
                if (auto self = weakSelf.lock()) self->prepareNewFrame();
            });
        });
        // Stored after the handler is set, so other threads that load the controller find it
        // complete.
        deviceController_.store(std::move(controller));
        return;
    }
    if (controller->hasConnected() && isClientConnected_.load()) {
        startStream();
        return;
    }
    // Without a stream the frame timer is suspended, so this execute call, once a tick, is what
    // lets the controller move towards a connection. While streaming, enqueueTick makes the call
    // instead.
    stopStream();
    controller->execute();
}

SinkIntakeWatch::Clock::time_point LPStreamManager::now() const {
    return dependencies_.now ? dependencies_.now() : SinkIntakeWatch::Clock::now();
}

namespace {

// Cuts off the fraction: 4.9 s gives "4".
std::string wholeSeconds(SinkIntakeWatch::Clock::duration duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

} // namespace

void LPStreamManager::watchSinkIntake() {
    // Looked for whether clients are there or not: one that comes to a
    // stopped extension is never listed, so nothing would be fed to it.
    if (dependencies_.stoppedExtensionProcesses && dependencies_.isExtensionReady()) {
        if (dependencies_.stoppedExtensionProcesses().empty()) {
            // With no stopped process listed, or when the list cannot be asked for, the watch is
            // told that the extension runs, so an earlier report of a stop is not left standing.
            sinkIntake_.extensionRunning();
        } else {
            sinkIntake_.extensionStopped(now());
        }
    } else {
        sinkIntake_.extensionRunning();
    }
    const auto reading = sinkIntake_.reading();
    if (!reading.stalled) {
        // Rearms the notice: each new stall is told once, however many ticks it lasts.
        stallNoticed_ = false;
        return;
    }
    if (!stallNoticed_) {
        stallNoticed_ = true;
        Log::notice("the camera extension has taken no frame for " + wholeSeconds(reading.notTakenFor) + " s (" +
                    (reading.stopped ? "its process is stopped" : "the link to it does not run") +
                    "): its video clients get none");
    }
    // Reached only during a stall. Without a restart callback the notice above is all that
    // happens.
    if (!sinkIntake_.restartDue() || !dependencies_.restartExtension) return;
    const std::string reason =
        "the camera extension's process has been stopped for " + wholeSeconds(reading.notTakenFor) + " s";
    Log::notice(reason + ": restarting it");
    dependencies_.restartExtension(reason);
}

void LPStreamManager::enqueueTick() {
    if (!dependencies_.isExtensionReady()) return;
    // A start or stop in progress on the stream thread owns the stream
    // state; this frame is skipped instead of holding up the queue.
    std::unique_lock lock(streamMutex_, std::try_to_lock);
    // Tested under the lock, so no other thread can end the stream between this test and the
    // enqueue.
    if (!lock.owns_lock() || !isStreaming_.load()) return;
    // Runs before the enqueue so that the picture read there already reflects this step.
    if (auto controller = deviceController_.load()) controller->execute();
    enqueueBuffer();
}

// An optional head start. If the lock is taken or there is no picture, nothing is lost, because
// enqueueBuffer hands the picture over whether or not it was prepared; hence no error is logged
// here.
void LPStreamManager::prepareNewFrame() {
    std::unique_lock lock(streamMutex_, std::try_to_lock);
    if (!lock.owns_lock() || !isStreaming_.load() || !sinkStreamQueue_) return;
    auto controller = deviceController_.load();
    if (!controller) return;
    if (PixelBufferRef pixelBuffer = controller->pixelBuffer()) sinkStreamQueue_->prepare(pixelBuffer);
}

void LPStreamManager::prepareStream() {
    std::lock_guard lock(streamMutex_);
    // Looked at only while no stream runs. A running stream keeps its queue until it is stopped,
    // and a failed enqueue does that too. After the release, the block below searches again in the
    // same tick.
    if (sinkStreamQueue_ && !isStreaming_.load() && !preparedStreamsStillPublished()) {
        Log::info("the virtual camera was published anew: finding its streams again");
        releasePreparedStream();
    }
    if (!sinkStreamQueue_) {
        if (!createSinkStreamQueue()) {
            Log::error("the virtual camera's sink stream is not available yet");
            return;
        }
        Log::info("sink stream queue ready");
    }
    // Called every tick: it returns at once while the listener is active, and otherwise makes up
    // for one that could not be created earlier.
    addPropertyListener();
    if (sourceStreamId_) refreshV4l2Readers(*sourceStreamId_);
}

std::optional<MediaObjectID> LPStreamManager::getCMIODeviceID(const std::string& uuid) const {
    std::vector<MediaObjectID> devices;
    if (dependencies_.hardware->getObjectListProperty(
            kMediaSystemObject, globalAddress(media_selector::kHardwareDevices), devices) != kMediaNoError) {
        Log::error("cannot read the list of devices");
        return std::nullopt;
    }
    if (devices.empty()) {
        Log::error("no devices");
        return std::nullopt;
    }
    for (MediaObjectID device : devices) {
        std::string uid;
        if (dependencies_.hardware->getStringProperty(device, globalAddress(media_selector::kDeviceUID), uid) !=
            kMediaNoError) {
            Log::error("cannot read the UID of device " + std::to_string(device));
            // One unreadable UID ends the whole search, even if a later device would match;
            // prepareStream then tries again on the next tick.
            return std::nullopt;
        }
        if (uid == uuid) return device;
    }
    Log::error("no device with UID " + uuid);
    return std::nullopt;
}

// The members are assigned only after every step has succeeded, so a failure leaves no half-filled
// set of IDs behind.
bool LPStreamManager::createSinkStreamQueue() {
    const std::string uuid(DEVICE_UUID);
    const auto device = getCMIODeviceID(uuid);
    if (!device) {
        Log::error(uuid + " not found");
        return false;
    }
    std::vector<MediaObjectID> streams;
    if (dependencies_.hardware->getObjectListProperty(*device, globalAddress(media_selector::kDeviceStreams),
                                                      streams) != kMediaNoError) {
        Log::error("cannot read the streams of the virtual camera");
        return false;
    }
    if (streams.empty()) {
        Log::error("the virtual camera has no streams");
        return false;
    }
    // The order of the list carries the meaning: first is the source, last is the sink. A list of
    // 5 and 6 gives source 5 and sink 6; a list with only 5 gives 5 twice and is refused below.
    const MediaObjectID source = streams.front();
    const MediaObjectID sink = streams.back();
    if (source == sink) {
        Log::error("the virtual camera has a single stream: no sink");
        return false;
    }
    std::shared_ptr<SinkBufferQueue> queue;
    const MediaStatus status = dependencies_.hardware->copyBufferQueue(sink, queue);
    if (status != kMediaNoError || !queue) {
        Log::error("cannot obtain the sink stream's queue: " + std::to_string(status));
        return false;
    }
    deviceId_ = device;
    sinkStreamId_ = sink;
    sourceStreamId_ = source;
    sinkStreamQueue_ = std::move(queue);
    Log::info("device " + std::to_string(*device) + " source " + std::to_string(source) + " sink " +
              std::to_string(sink));
    return true;
}

// A failed read counts as no longer published. If 5 and 6 were prepared and the device now lists 9
// and 10, or nothing, the result is false and prepareStream starts over.
bool LPStreamManager::preparedStreamsStillPublished() const {
    if (!deviceId_ || !sourceStreamId_ || !sinkStreamId_) return false;
    std::vector<MediaObjectID> streams;
    if (dependencies_.hardware->getObjectListProperty(*deviceId_, globalAddress(media_selector::kDeviceStreams),
                                                      streams) != kMediaNoError) {
        return false;
    }
    return !streams.empty() && streams.front() == *sourceStreamId_ && streams.back() == *sinkStreamId_;
}

void LPStreamManager::addPropertyListener() {
    // A listener that has gone inactive does not count and is replaced below.
    if (sinkStreamPropertyListener_ && sinkStreamPropertyListener_->isActive()) return;
    if (!sourceStreamId_) return;
    const MediaObjectID source = *sourceStreamId_;
    const MediaPropertyAddress address{convertedToCMIOObjectPropertySelectorName("sink"), media_selector::kScopeGlobal,
                                       media_selector::kElementMain};
    // The listener belongs to the manager, so its callback holds the manager weakly. The source ID
    // is captured by value: a report names the stream it was registered on, even if
    // sourceStreamId_ has changed since.
    std::weak_ptr<LPStreamManager> weakManager = weak_from_this();
    auto listener = SinkStreamPropertyListener::create(
        dependencies_.hardware, source, address,
        [weakManager, source](std::uint32_t count, const MediaPropertyAddress* addresses) {
            if (count == 0 || addresses == nullptr) return;
            if (auto self = weakManager.lock()) self->didChangeClientList(source, count, addresses);
        });
    // On failure the old pointer stays, null or inactive, and the next tick tries again.
    if (listener) sinkStreamPropertyListener_ = std::move(listener);
}

// Reached only through releasePreparedStream, whose callers all hold streamMutex_.
void LPStreamManager::removePropertyListener() {
    if (!sinkStreamPropertyListener_) return;
    sinkStreamPropertyListener_->deactivate();
    sinkStreamPropertyListener_.reset();
}

// Takes clientsMutex_ but not streamMutex_, so a client list can be handled while a start or a
// stop is in progress. The count must be at least 1, which the listener's callback checks, because
// the first address is the property read here.
void LPStreamManager::didChangeClientList(MediaObjectID sourceStream, std::uint32_t count,
                                          const MediaPropertyAddress* addresses) {
    const std::vector<MediaPropertyAddress> changed(addresses, addresses + count);
    std::string list;
    if (dependencies_.hardware->getStringProperty(sourceStream, changed.front(), list) != kMediaNoError) {
        Log::error("cannot read the client list of the virtual camera");
        // A failed read leaves the previous clients and the connected flag as they were.
        return;
    }
    Log::info("sink property: " + list);
    std::vector<VideoClient> clients = videoClientsAmong(parseProcessIDs(list));
    const bool connected = !clients.empty();
    {
        // Held for the swap alone: looking up applications and paths happens before it, so status
        // queries do not wait for that.
        std::lock_guard lock(clientsMutex_);
        videoClients_ = std::move(clients);
    }
    // The new entries all carry v4l2 as false until this call marks them.
    refreshV4l2Readers(sourceStream);
    // Only the flag changes here; starting or stopping the stream is left to the next tick.
    if (connected != isClientConnected_.load()) setClientConnected(connected);
}

void LPStreamManager::refreshV4l2Readers(MediaObjectID sourceStream) {
    // An extension without the V4L2 output publishes neither property.
    std::string readers, device;
    if (dependencies_.hardware->getNamedStringProperty(sourceStream, customV4l2ReadersProperty, readers) !=
        kMediaNoError) {
        readers.clear();
    }
    if (dependencies_.hardware->getNamedStringProperty(sourceStream, customV4l2DeviceProperty, device) !=
        kMediaNoError) {
        device.clear();
    }
    const std::vector<std::int32_t> readerIDs = parseProcessIDs(readers);
    std::lock_guard lock(clientsMutex_);
    // The mark is computed afresh for each client, so one that left the V4L2 device loses it.
    // After a failed read the list is empty and all marks are cleared.
    for (auto& client : videoClients_)
        client.v4l2 = std::find(readerIDs.begin(), readerIDs.end(), client.pid) != readerIDs.end();
    v4l2Device_ = std::move(device);
}

void LPStreamManager::setClientConnected(bool connected) {
    isClientConnected_.store(connected);
    Log::info(std::string("client connected: ") + (connected ? "true" : "false"));
}

std::string LPStreamManager::getProcessPath(int pid) const {
    if (dependencies_.processPath) {
        if (auto path = dependencies_.processPath(pid)) return *path;
    }
    return "unknown";
}

bool LPStreamManager::isNeedSinkStream(const std::vector<std::int32_t>& processIDs) const {
    return !videoClientsAmong(processIDs).empty();
}

// With IDs 10, 20 and 30, of which 10 and 30 are running and 30 has an ignored path, only 10
// remains. An ID listed twice yields two entries.
std::vector<VideoClient> LPStreamManager::videoClientsAmong(const std::vector<std::int32_t>& processIDs) const {
    std::set<int> running;
    for (const auto& application : dependencies_.runningApplications->runningApplications()) {
        // A daemon is no running application here: it never counts as a client.
        if (!application.isDaemon) running.insert(application.processIdentifier);
    }
    std::vector<VideoClient> clients;
    if (running.empty()) return clients;
    const auto& ignored = dependencies_.ignoredClients;
    for (std::int32_t pid : processIDs) {
        if (!running.contains(pid)) continue;
        const std::string path = getProcessPath(pid);
        // A process whose path cannot be read compares as "unknown", so it still counts as a
        // client unless that very text is on the ignore list.
        if (std::find(ignored.begin(), ignored.end(), path) != ignored.end()) continue;
        Log::info("pid: " + std::to_string(pid) + ", path: " + path);
        clients.push_back({pid, path});
    }
    return clients;
}

void LPStreamManager::startStream() {
    std::lock_guard lock(streamMutex_);
    // Besides making repeated calls harmless, this keeps the timer's resume below paired with
    // exactly one suspend in stopStream.
    if (isStreaming_.load()) return;
    if (!deviceId_ || !sinkStreamId_) return;
    const MediaStatus status = dependencies_.hardware->startStream(*deviceId_, *sinkStreamId_);
    if (status != kMediaNoError) {
        Log::error("cannot start the sink stream: " + std::to_string(status));
        // The virtual camera may have been published anew (its stream IDs
        // change when the extension restarts): find it again next tick.
        releasePreparedStream();
        return;
    }
    Log::info("sink stream started");
    sinkIntake_.feedingStarted(now());
    isStreaming_.store(true);
    if (auto controller = deviceController_.load()) controller->streamResume();
    // Resumed last, when the flag is set and the controller has been resumed.
    enqueueBufferTimer_->resume();
}

void LPStreamManager::waitForSessionEnd(const std::shared_ptr<DeviceController>& controller) {
    // On the serial queue nothing else could run while it waited, so each
    // pass returns at once there; the stream thread waits up to a second
    // per pass for the session to close.
    const bool onSerialQueue = serialDispatchQueue().isCurrent();
    // At most 11 passes, so about 11 s on the stream thread and no waiting on the serial queue. If
    // the session is still connected after that, the caller goes on with the stop anyway.
    for (int pass = 1; pass <= 11 && controller->hasConnected(); ++pass) {
        Log::info("Waiting disconnected... " + std::to_string(pass));
        if (onSerialQueue) continue;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        // Looks every 20 ms, so a session that ends early does not cost the full second.
        while (std::chrono::steady_clock::now() < end && controller->hasConnected()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

void LPStreamManager::stopStream() {
    // enqueueBuffer calls this with the lock already held, which is why the mutex has to be
    // recursive. It stays held while waiting for the session, and frame ticks from the serial
    // queue skip meanwhile.
    std::lock_guard lock(streamMutex_);
    if (!isStreaming_.load()) return;
    // The timer goes first so that no further frames are asked for, then the camera side, then the
    // sink. The IDs are needed for that last step, so they are released only afterwards.
    enqueueBufferTimer_->suspend();
    if (auto controller = deviceController_.load()) {
        controller->streamSuspend();
        waitForSessionEnd(controller);
    }
    if (sinkStreamQueue_ && deviceId_ && sinkStreamId_) {
        const MediaStatus status = dependencies_.hardware->stopStream(*deviceId_, *sinkStreamId_);
        if (status == kMediaNoError) {
            Log::info("sink stream stopped");
        } else {
            // A sink that refuses to stop is only reported; the rest of the teardown still takes
            // place.
            Log::error("cannot stop the sink stream: " + std::to_string(status));
        }
    }
    // The listener is dropped next, so a new start needs a fresh client list from the listener
    // that a later tick installs.
    setClientConnected(false);
    releasePreparedStream();
    sinkIntake_.feedingStopped();
    isStreaming_.store(false);
    lastSentFrame_.store(nullptr);
}

void LPStreamManager::releasePreparedStream() {
    removePropertyListener();
    {
        // Taken while streamMutex_ is held. Code that holds clientsMutex_ must therefore not ask
        // for streamMutex_, or the two could deadlock.
        std::lock_guard lock(clientsMutex_);
        videoClients_.clear();
        v4l2Device_.clear();
    }
    sinkStreamQueue_.reset();
    deviceId_.reset();
    sinkStreamId_.reset();
    sourceStreamId_.reset();
}

// Called with streamMutex_ held. A full queue costs just the new frame, while a failed enqueue
// ends the stream.
void LPStreamManager::enqueueBuffer() {
    if (!sinkStreamQueue_) {
        Log::error("no sink stream queue");
        return;
    }
    auto controller = deviceController_.load();
    if (!controller) return;
    if (sinkStreamQueue_->count() >= sinkStreamQueue_->capacity()) {
        sinkIntake_.queueFull(now());
        Log::error("sink queue full: frame dropped");
        return;
    }
    // Room again: the sink took what was fed before.
    sinkIntake_.frameTaken();
    PixelBufferRef pixelBuffer = controller->pixelBuffer();
    // Comes after the watch was told of free room, so a missing picture does not count as the sink
    // refusing frames.
    if (!pixelBuffer) {
        Log::error("no pixel buffer to describe");
        return;
    }
    // The format is taken from each buffer anew, so a change of picture size travels with the
    // frame. The sample gets its own reference to the buffer, which is why pixelBuffer can still
    // be stored after the sample has been moved.
    SampleBuffer sample{
        pixelBuffer,
        VideoFormatDescription{pixelBuffer->pixelFormatType(), pixelBuffer->width(), pixelBuffer->height()},
        hostTimeNanos()};
    const MediaStatus status = sinkStreamQueue_->enqueue(std::move(sample));
    if (status != kMediaNoError) {
        Log::error("enqueue failed: " + std::to_string(status));
        stopStream();
        return;
    }
    lastSentFrame_.store(std::move(pixelBuffer));
    // Relaxed is enough: the number is only reported and no other data depends on its order.
    framesSent_.fetch_add(1, std::memory_order_relaxed);
}

std::vector<VideoClient> LPStreamManager::videoClients() const {
    std::lock_guard lock(clientsMutex_);
    return videoClients_;
}

std::string LPStreamManager::v4l2Device() const {
    std::lock_guard lock(clientsMutex_);
    return v4l2Device_;
}

std::vector<ImpostorNode> LPStreamManager::impostorNodes() const {
    // Takes the lock just to copy the ID, so the property read that follows does not hold up the
    // stream.
    const auto source = sourceStreamId();
    std::string value;
    if (!source ||
        dependencies_.hardware->getNamedStringProperty(*source, kImpostorNodesProperty, value) != kMediaNoError) {
        return {};
    }
    return impostorNodesFromJson(value);
}

// This and the getters below wait for streamMutex_, so a call made during a stop may last until
// the camera session has ended.
std::optional<MediaObjectID> LPStreamManager::deviceId() const {
    std::lock_guard lock(streamMutex_);
    return deviceId_;
}
std::optional<MediaObjectID> LPStreamManager::sourceStreamId() const {
    std::lock_guard lock(streamMutex_);
    return sourceStreamId_;
}
std::optional<MediaObjectID> LPStreamManager::sinkStreamId() const {
    std::lock_guard lock(streamMutex_);
    return sinkStreamId_;
}
bool LPStreamManager::hasSinkStreamQueue() const {
    std::lock_guard lock(streamMutex_);
    return sinkStreamQueue_ != nullptr;
}
bool LPStreamManager::hasActiveListener() const {
    std::lock_guard lock(streamMutex_);
    return sinkStreamPropertyListener_ && sinkStreamPropertyListener_->isActive();
}

} // namespace lumeport
