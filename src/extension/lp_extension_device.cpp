#include "extension/lp_extension_device.h"

#include "common/log.h"
#include "common/lp_const.h"

namespace lumeport {

namespace {
std::string describe(const DeviceProperties& properties) {
    std::string text = "{";
    if (properties.transportType) text += " transportType: " + std::to_string(*properties.transportType);
    if (properties.model) text += " model: " + *properties.model;
    return text + " }";
}

std::string describe(const std::set<DeviceProperty>& properties) {
    std::string text = "{";
    for (auto property : properties) text += property == DeviceProperty::TransportType ? " transportType" : " model";
    return text + " }";
}
} // namespace

std::shared_ptr<LPExtensionDevice> LPExtensionDevice::create(std::string localizedName,
                                                             ExtensionEnvironment environment) {
    std::shared_ptr<LPExtensionDevice> device(new LPExtensionDevice(std::move(localizedName), std::move(environment)));
    device->initialize();
    return device;
}

StreamFormat LPExtensionDevice::streamFormat() {
    // The frames are 32-bit ARGB (bytes alpha, red, green, blue), so the
    // format says so: a negotiated format labels every frame on the stream.
    const VideoFormatDescription description{PixelBuffer::kPixelFormat32ARGB, kDisplayPixelWidth, kDisplayPixelHeight};
    const FrameDuration duration{1, kFramesPerSecond};
    return StreamFormat{description, duration, duration};
}

LPExtensionDevice::LPExtensionDevice(std::string localizedName, ExtensionEnvironment environment)
    : environment_(std::move(environment)) {
    device_.localizedName = std::move(localizedName);
    device_.deviceID = std::string(DEVICE_UUID);
}

void LPExtensionDevice::initialize() {
    device_.source = weak_from_this();
    const StreamFormat format = streamFormat();
    videoDescription_ = format.description;
    defaultBufferProvider_ = environment_.makeDefaultBufferProvider(videoDescription_);

    streamSource_ = std::make_shared<LPExtensionStreamSource>(
        std::string(kSourceStreamName), std::string(STREAM_SOURCE_UUID), format, weak_from_this(), environment_);
    streamSink_ = LPExtensionStreamSink::create(std::string(kSinkStreamName), std::string(STREAM_SINK_UUID), format,
                                                weak_from_this(), environment_);

    // The background application takes the first stream as the source and
    // the last as the sink: add them in this order.
    for (const StreamDescription& stream : {streamSource_->streamDescription(), streamSink_->streamDescription()}) {
        if (auto error = environment_.host->addStream(device_, stream)) {
            fatalError("Failed to add stream: " + error->localizedDescription);
        }
    }
}

std::set<DeviceProperty> LPExtensionDevice::availableProperties() const {
    return {DeviceProperty::TransportType, DeviceProperty::Model};
}

DeviceProperties LPExtensionDevice::deviceProperties(const std::set<DeviceProperty>& properties) const {
    Log::info("deviceProperties properties: " + describe(properties));
    DeviceProperties answer;
    if (properties.contains(DeviceProperty::TransportType)) answer.transportType = kTransportTypeVirtual;
    if (properties.contains(DeviceProperty::Model)) answer.model = std::string(kDeviceModel);
    return answer;
}

void LPExtensionDevice::setDeviceProperties(const DeviceProperties& properties) {
    Log::info("setDeviceProperties: " + describe(properties));
}

std::vector<LPExtensionDevice::Stream> LPExtensionDevice::streams() const {
    return {{streamSource_->streamID(), streamSource_}, {streamSink_->streamID(), streamSink_}};
}

void LPExtensionDevice::sendOnSource(const SampleBuffer& buffer, std::uint64_t hostTimeNanos) {
    environment_.host->send(streamSource_->streamID(), buffer, hostTimeNanos);
}

void LPExtensionDevice::updateSinkRelay() {
    // Frames from the sink go on the source only while both run: what the
    // pull would relay, the host then relays as each frame arrives, and the
    // sink stops pulling for as long as the host does.
    std::optional<std::string> source;
    if (sourcing_ && sinking_) source = streamSource_->streamID();
    const bool hostRelays = environment_.host->setSinkRelay(streamSink_->streamID(), source);
    streamSink_->setHostRelays(hostRelays && source.has_value());
}

void LPExtensionDevice::startStreamingSource() {
    Log::info("startStreamingSource");
    sourcing_ = true;
    ++streamingCounter_;
    if (!sinking_) takeDefaultFrames();
    defaultBufferProvider_->start();
    updateSinkRelay();
}

void LPExtensionDevice::takeDefaultFrames() {
    std::weak_ptr<LPExtensionDevice> weakSelf = weak_from_this();
    defaultBufferProvider_->setOnBuffer([weakSelf](const SampleBuffer& buffer, std::uint64_t hostTimeNanos) {
        auto self = weakSelf.lock();
        if (!self || self->sinking_) return;
        self->sendOnSource(buffer, hostTimeNanos);
    });
}

void LPExtensionDevice::stopStreamingSource() {
    Log::info("stopStreamingSource");
    sourcing_ = false;
    updateSinkRelay();
    // The sink still counts: leave the generator running with its callback.
    if (streamingCounter_ >= 2) {
        --streamingCounter_;
        return;
    }
    streamingCounter_ = 0;
    defaultBufferProvider_->setOnBuffer(nullptr);
    defaultBufferProvider_->stop();
}

void LPExtensionDevice::startStreamingSink() {
    Log::info("startStreamingSink");
    sinking_ = true;
    ++streamingCounter_;
    // The sink's frames replace the default screen: the generator keeps its
    // cadence but draws nothing until the sink stops.
    defaultBufferProvider_->setOnBuffer(nullptr);
    std::weak_ptr<LPExtensionDevice> weakSelf = weak_from_this();
    streamSink_->setConsumeSampleBuffer([weakSelf](const SampleBuffer& buffer) {
        auto self = weakSelf.lock();
        if (!self || !self->sourcing_) return;
        const std::int64_t now = self->environment_.hostClock();
        self->sendOnSource(buffer, now < 0 ? 0 : static_cast<std::uint64_t>(now));
    });
    updateSinkRelay();
}

void LPExtensionDevice::stopStreamingSink() {
    Log::info("stopStreamingSink");
    sinking_ = false;
    streamSink_->setConsumeSampleBuffer(nullptr);
    updateSinkRelay();
    if (defaultBufferProvider_->isRunning()) takeDefaultFrames();
    if (streamingCounter_ >= 2) {
        --streamingCounter_;
    } else {
        streamingCounter_ = 0;
    }
}

} // namespace lumeport
