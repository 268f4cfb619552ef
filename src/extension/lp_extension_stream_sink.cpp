/*
 * Decides which program may feed the sink stream and moves that program's frames on to the device.
 * Authorization records the client, a start arms the timer, and each tick asks the host for one
 * buffer; its completion runs the relay callback and then reports the frame as output. Until a
 * client has been recorded, ticks do nothing. The mutex is held only while shared fields are read
 * or swapped, so calls to the host, the device, the timers and the callback happen after it is
 * released.
 */
#include "extension/lp_extension_stream_sink.h"

#include "common/log.h"
#include "extension/lp_extension_device.h"

#include <utility>

namespace lumeport {

std::shared_ptr<LPExtensionStreamSink> LPExtensionStreamSink::create(std::string localizedName, std::string streamID,
                                                                     StreamFormat streamFormat,
                                                                     std::weak_ptr<LPExtensionDevice> device,
                                                                     ExtensionEnvironment environment) {
    // The constructor is private, which std::make_shared could not reach. Shared ownership from
    // the start is required because shared_from_this() and weak_from_this() are used later.
    return std::shared_ptr<LPExtensionStreamSink>(new LPExtensionStreamSink(
        std::move(localizedName), std::move(streamID), streamFormat, std::move(device), std::move(environment)));
}

// The timer queue is made from the member environment_, since the parameter has been moved from by
// then. This relies on environment_ being declared before timerQueue_ in the class.
LPExtensionStreamSink::LPExtensionStreamSink(std::string localizedName, std::string streamID, StreamFormat streamFormat,
                                             std::weak_ptr<LPExtensionDevice> device, ExtensionEnvironment environment)
    : localizedName_(std::move(localizedName)),
      streamID_(std::move(streamID)),
      device_(std::move(device)),
      streamFormat_(streamFormat),
      environment_(std::move(environment)),
      timerQueue_(environment_.makeTimerQueue("timerQueue")) {}

StreamDescription LPExtensionStreamSink::streamDescription() const {
    return StreamDescription{localizedName_, streamID_, StreamDirection::Sink,
                             std::const_pointer_cast<LPExtensionStreamSink>(shared_from_this())};
}

std::vector<StreamFormat> LPExtensionStreamSink::formats() const { return {streamFormat_}; }

std::set<StreamProperty> LPExtensionStreamSink::availableProperties() const {
    return {StreamProperty::ActiveFormatIndex, StreamProperty::FrameDuration, StreamProperty::SinkBufferQueueSize,
            StreamProperty::SinkBuffersRequiredForStartup};
}

StreamProperties LPExtensionStreamSink::streamProperties(const std::set<StreamProperty>& properties) const {
    StreamProperties answer;
    if (properties.contains(StreamProperty::ActiveFormatIndex)) answer.activeFormatIndex = 0;
    if (properties.contains(StreamProperty::FrameDuration)) answer.frameDuration = streamFormat_.maxFrameDuration;
    if (properties.contains(StreamProperty::SinkBufferQueueSize)) answer.sinkBufferQueueSize = 1;
    if (properties.contains(StreamProperty::SinkBuffersRequiredForStartup)) answer.sinkBuffersRequiredForStartup = 1;
    return answer;
}

void LPExtensionStreamSink::setStreamProperties(const StreamProperties& properties) {
    if (!properties.activeFormatIndex) return;
    const int index = *properties.activeFormatIndex;
    if (index >= 1) Log::error("activeFormatIndex " + std::to_string(index) + " is not a format of the sink stream");
    activeFormatIndex_ = index;
}

// Checks run in a fixed order and the first reason found is returned: the path, then the two
// process checks, then the connection. A check that the environment does not supply is skipped,
// but without processPath the path becomes "unknown" and has to match like any other.
std::optional<std::string> LPExtensionStreamSink::refusalOf(const ExtensionClient& client) const {
    const std::string path =
        environment_.processPath ? environment_.processPath(client.processIdentifier) : std::string("unknown");
    // An empty configured path refuses every client, so a missing setting cannot match an empty
    // process path.
    if (environment_.authorizedSinkProcessPath.empty() || path != environment_.authorizedSinkProcessPath)
        return "it is another program";
    // The right path, but another file behind it, or the right program made
    // to run other code or lending its connection: refused as well.
    for (const auto* check : {&environment_.foreignExecutable, &environment_.foreignCode}) {
        if (!*check) continue;
        if (auto why = (*check)(client.processIdentifier)) return why;
    }
    if (environment_.foreignConnection) return environment_.foreignConnection(client);
    return std::nullopt;
}

// A refused client leaves the recorded one untouched. An accepted client replaces it, and from the
// next tick subscribe() pulls from the new one.
bool LPExtensionStreamSink::authorizedToStartStream(const ExtensionClient& client) {
    if (auto why = refusalOf(client)) {
        Log::notice("sink refused for pid " + clientLogLine(environment_, client) + ": " + *why);
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        client_ = client;
    }
    for (const auto& connected : environment_.host->connectedClients()) {
        Log::info("Connected Client: " + clientLogLine(environment_, connected));
    }
    return true;
}

// The same checks as at the start are repeated, since the process may have changed meanwhile. The
// record is cleared only if it still names this client: when A fails here after B was authorized,
// B stays recorded.
bool LPExtensionStreamSink::stillAuthorized(const ExtensionClient& client) {
    const auto why = refusalOf(client);
    if (!why) return true;
    Log::notice("sink link ended for pid " + clientLogLine(environment_, client) + ": " + *why);
    std::lock_guard lock(mutex_);
    // Its frames are not taken any more, even before the host ends the link.
    if (client_ == client) client_.reset();
    return false;
}

std::shared_ptr<LPExtensionDevice> LPExtensionStreamSink::deviceSource() const {
    auto device = device_.lock();
    if (!device) fatalError("Unexpected source type nil");
    return device;
}

// started_ has to be set before updatePulls() reads it. The device hears of the start before the
// first pull can deliver a frame.
void LPExtensionStreamSink::startStream() {
    {
        std::lock_guard lock(mutex_);
        started_ = true;
    }
    deviceSource()->startStreamingSink();
    updatePulls();
}

void LPExtensionStreamSink::stopStream() {
    {
        std::lock_guard lock(mutex_);
        started_ = false;
    }
    deviceSource()->stopStreamingSink();
    stopSubscribe();
}

void LPExtensionStreamSink::setHostRelays(bool relays) {
    {
        std::lock_guard lock(mutex_);
        hostRelays_ = relays;
    }
    updatePulls();
}

// Pulls run only with started_ true and hostRelays_ false. A start while the host relays leaves
// the timer off, and a later setHostRelays(false) starts it. The isPulling() check keeps a
// repeated call from replacing a running timer.
void LPExtensionStreamSink::updatePulls() {
    bool wanted = false;
    {
        std::lock_guard lock(mutex_);
        wanted = started_ && !hostRelays_;
    }
    if (!wanted)
        stopSubscribe();
    else if (!isPulling())
        startSubscribe();
}

// The function is kept behind a shared pointer so that subscribe() can copy the pointer under the
// lock and call it unlocked. A callback replaced during a call therefore stays alive until that
// call returns.
void LPExtensionStreamSink::setConsumeSampleBuffer(ConsumeSampleBuffer consume) {
    auto installed = consume ? std::make_shared<const ConsumeSampleBuffer>(std::move(consume)) : nullptr;
    std::lock_guard lock(mutex_);
    consumeSampleBuffer_ = std::move(installed);
}

std::optional<ExtensionClient> LPExtensionStreamSink::client() const {
    std::lock_guard lock(mutex_);
    return client_;
}

bool LPExtensionStreamSink::isPulling() const {
    std::lock_guard lock(mutex_);
    return timer_ != nullptr;
}

void LPExtensionStreamSink::startSubscribe() {
    std::weak_ptr<LPExtensionStreamSink> weakSelf = weak_from_this();
    // The timer is held by this object, so a strong capture would form a cycle that keeps both
    // alive.
    auto timer = timerQueue_->makeTimer(std::chrono::nanoseconds(0), kPullInterval, [weakSelf] {
        if (auto self = weakSelf.lock()) self->subscribe();
    });
    std::shared_ptr<DispatchTimerSource> replaced;
    {
        std::lock_guard lock(mutex_);
        replaced = std::exchange(timer_, timer);
    }
    // Cancelling the previous timer keeps two timers from pulling at once. The new one is resumed
    // only after it is stored, so stopSubscribe() can already find it when it first fires.
    if (replaced) replaced->cancel();
    timer->resume();
}

// Taking the pointer out under the lock means that only one caller gets a given timer to cancel; a
// second call finds null and does nothing.
void LPExtensionStreamSink::stopSubscribe() {
    std::shared_ptr<DispatchTimerSource> timer;
    {
        std::lock_guard lock(mutex_);
        timer = std::exchange(timer_, nullptr);
    }
    if (timer) timer->cancel();
}

void LPExtensionStreamSink::subscribe() {
    std::optional<ExtensionClient> client = this->client();
    if (!client) return;
    std::weak_ptr<LPExtensionStreamSink> weakSelf = weak_from_this();
    // The completion holds the stream weakly because it may run after the stream is gone. An error
    // or an answer without a buffer ends it early, with nothing relayed and nothing reported.
    environment_.host->consumeSampleBuffer(streamID_, *client, [weakSelf](const ConsumedSampleBuffer& consumed) {
        if (consumed.error) {
            Log::error(consumed.error->localizedDescription);
            return;
        }
        if (!consumed.sampleBuffer) return;
        if (auto self = weakSelf.lock()) {
            std::shared_ptr<const ConsumeSampleBuffer> consume;
            {
                std::lock_guard lock(self->mutex_);
                consume = self->consumeSampleBuffer_;
            }
            if (consume) (*consume)(*consumed.sampleBuffer);
        }
        // A frame without a usable presentation time is still reported, at
        // time zero, so that its producer gets it back.
        const std::uint64_t hostTime = hostTimeOf(*consumed.sampleBuffer).value_or(0);
        // The report follows the relay callback and is made even when no callback is installed, so
        // the frame still goes back to its producer.
        if (auto self = weakSelf.lock()) {
            self->environment_.host->notifyScheduledOutputChanged(self->streamID_,
                                                                  ScheduledOutput{consumed.sequenceNumber, hostTime});
        }
    });
}

} // namespace lumeport
