/*
 * Answers the host's questions about the source stream and passes its starts and stops to the
 * device. No frames pass through here. The object keeps only the chosen format index as changing
 * state; the client list is asked from the host whenever it is wanted.
 */
#include "extension/lp_extension_stream_source.h"

#include "common/log.h"
#include "extension/lp_extension_device.h"

namespace lumeport {

// Clients 412 and 97 give "412,97", and no clients give an empty text. The empty-text test marks
// the first entry, which works because a number never adds an empty string.
std::string clientListText(const std::vector<ExtensionClient>& clients) {
    std::string text;
    for (const auto& client : clients) {
        if (!text.empty()) text += ',';
        text += std::to_string(client.processIdentifier);
    }
    return text;
}

LPExtensionStreamSource::LPExtensionStreamSource(std::string localizedName, std::string streamID,
                                                 StreamFormat streamFormat, std::weak_ptr<LPExtensionDevice> device,
                                                 ExtensionEnvironment environment)
    : localizedName_(std::move(localizedName)),
      streamID_(std::move(streamID)),
      device_(std::move(device)),
      streamFormat_(streamFormat),
      environment_(std::move(environment)) {}

StreamDescription LPExtensionStreamSource::streamDescription() const {
    // shared_from_this() yields a pointer to const in this const method, hence the cast. The
    // object must already be owned by a shared_ptr.
    return StreamDescription{localizedName_, streamID_, StreamDirection::Source,
                             std::const_pointer_cast<LPExtensionStreamSource>(shared_from_this())};
}

std::vector<StreamFormat> LPExtensionStreamSource::formats() const { return {streamFormat_}; }

std::set<StreamProperty> LPExtensionStreamSource::availableProperties() const {
    return {StreamProperty::ActiveFormatIndex, StreamProperty::FrameDuration, StreamProperty::CustomClientList};
}

StreamProperties LPExtensionStreamSource::streamProperties(const std::set<StreamProperty>& properties) const {
    StreamProperties answer;
    if (properties.contains(StreamProperty::ActiveFormatIndex)) answer.activeFormatIndex = 0;
    if (properties.contains(StreamProperty::FrameDuration)) answer.frameDuration = streamFormat_.maxFrameDuration;
    // The host is queried only when this property is asked for, and the text reflects the clients
    // connected at that moment.
    if (properties.contains(StreamProperty::CustomClientList)) {
        answer.customClientList = clientListText(environment_.host->connectedClients());
    }
    return answer;
}

void LPExtensionStreamSource::setStreamProperties(const StreamProperties& properties) {
    if (!properties.activeFormatIndex) return;
    const int index = *properties.activeFormatIndex;
    if (index >= 1) Log::error("activeFormatIndex " + std::to_string(index) + " is not a format of the source stream");
    activeFormatIndex_ = index;
}

// Logs the client and accepts it without any check, unlike the sink stream.
bool LPExtensionStreamSource::authorizedToStartStream(const ExtensionClient& client) {
    Log::info("Connected Client: " + clientLogLine(environment_, client));
    return true;
}

// The device is held weakly, so it must still exist whenever the host starts or stops the stream;
// its absence is treated as fatal.
std::shared_ptr<LPExtensionDevice> LPExtensionStreamSource::deviceSource() const {
    auto device = device_.lock();
    if (!device) fatalError("Unexpected source type nil");
    return device;
}

void LPExtensionStreamSource::startStream() { deviceSource()->startStreamingSource(); }

void LPExtensionStreamSource::stopStream() { deviceSource()->stopStreamingSource(); }

} // namespace lumeport
