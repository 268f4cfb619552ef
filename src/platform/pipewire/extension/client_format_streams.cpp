#include "platform/pipewire/extension/client_format_streams.h"

#include "common/log.h"
#include "platform/pipewire/extension/client_video_formats.h"

#include <pipewire/pipewire.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// A PipeWire output port carries one format while it streams: a client
// linked to the streaming camera node is handed that format even where it
// never offered it. So the camera also publishes format streams. They are
// plain output streams, not video sources (so video applications still
// list one camera) and never linked by the session manager on its own; its
// policy script sends a client there when the camera streams a format the
// client cannot take: to a format stream that streams one it can, else to
// an idle one, which then takes the client's format. A stream allocates no
// buffers until a client links to it. Idle streams are kept in reserve and
// added as others take a format, up to a bound.

namespace lumeport {

std::string clientFormatValue(spa_video_format format, std::uint32_t width, std::uint32_t height,
                              std::uint32_t framesPerSecond) {
    return std::to_string(static_cast<std::uint32_t>(format)) + " " + std::to_string(width) + "x" +
           std::to_string(height) + "@" + std::to_string(framesPerSecond);
}

void PipeWireVirtualCamera::addFormatStream(Stream& source) {
    auto formatStream = std::make_unique<FormatStream>();
    formatStream->source = &source;
    formatStream->stream = std::make_unique<Stream>();
    Stream& stream = *formatStream->stream;
    const std::string number = std::to_string(formatStreams_.size() + 1);
    stream.owner = this;
    stream.description = source.description;
    stream.description.localizedName += " (format stream " + number + ")";
    stream.device = source.device;
    stream.index = source.index;
    stream.nodeName = source.nodeName + "." + std::string(kFormatStreamNamePart) + number;
    // Known before it connects: connecting reports a state at once, and
    // the reconciliation that follows counts it among the idle streams.
    formatStreams_.push_back(std::move(formatStream));
    if (!createFormatStream(stream, source)) {
        formatStreams_.pop_back();
        return;
    }
    source.outputs.add(std::make_shared<StreamOutput>(stream));
}

void PipeWireVirtualCamera::keepIdleFormatStreams() {
    // Adding one reconciles the graph again, which comes back here.
    if (addingFormatStreams_) return;
    addingFormatStreams_ = true;
    for (auto& source : streams_) {
        if (!source->isSource() || !source->stream) continue;
        const auto idle = [&] {
            return static_cast<std::size_t>(
                std::count_if(formatStreams_.begin(), formatStreams_.end(), [&](const auto& known) {
                    return known->source == source.get() && known->stream->links.empty();
                }));
        };
        while (idle() < kIdleFormatStreams && formatStreams_.size() < kMostFormatStreams) {
            const std::size_t before = formatStreams_.size();
            addFormatStream(*source);
            if (formatStreams_.size() == before) break; // PipeWire refused it; the error is logged
        }
    }
    addingFormatStreams_ = false;
}

bool PipeWireVirtualCamera::createFormatStream(Stream& stream, const Stream& source) {
    const std::string description = stream.description.localizedName;
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_CLASS,
                          "Stream/Output/Video", PW_KEY_NODE_NAME, stream.nodeName.c_str(), PW_KEY_NODE_DESCRIPTION,
                          description.c_str(), PW_KEY_NODE_AUTOCONNECT, "false", nullptr);
    pw_properties_set(props, std::string(format_stream_key::kSource).c_str(), source.nodeName.c_str());
    pw_properties_set(props, std::string(format_stream_key::kCameraFormat).c_str(), "");
    stream.stream = pw_stream_new(core_, description.c_str(), props);
    if (!stream.stream) {
        Log::error("cannot create " + description + ": " + std::strerror(errno));
        return false;
    }
    pw_stream_add_listener(stream.stream, &stream.listener, &streamEvents(), &stream);

    std::uint8_t podBuffer[8192];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    std::vector<const spa_pod*> params = buildVideoModeList(builder, kClientVideoModes);
    // A driver of its own like the camera node: it sends when a frame comes.
    const int result =
        pw_stream_connect(stream.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_DRIVER),
                          params.data(), static_cast<std::uint32_t>(params.size()));
    if (result < 0) {
        Log::error("cannot connect " + description + ": " + spa_strerror(result));
        spa_hook_remove(&stream.listener);
        pw_stream_destroy(stream.stream);
        stream.stream = nullptr;
        return false;
    }
    return true;
}

void PipeWireVirtualCamera::destroyFormatStreams() {
    for (auto& formatStream : formatStreams_) {
        Stream& stream = *formatStream->stream;
        releaseServerNode(stream);
        if (!stream.stream) continue;
        spa_hook_remove(&stream.listener);
        pw_stream_destroy(stream.stream);
        stream.stream = nullptr;
    }
}

bool PipeWireVirtualCamera::isFormatStream(const Stream& stream) const {
    return std::any_of(formatStreams_.begin(), formatStreams_.end(),
                       [&stream](const auto& formatStream) { return formatStream->stream.get() == &stream; });
}

void PipeWireVirtualCamera::publishStreamedFormat(Stream& stream) {
    if (!stream.stream) return;
    // A format stream nobody reads any more keeps its port's format (the
    // session manager suspends only cameras), yet PipeWire gives it the
    // format of the next client linked to it.
    const std::string& value = isFormatStream(stream) && stream.links.empty() ? std::string() : stream.streamedFormat;
    if (value == stream.publishedFormat) return;
    stream.publishedFormat = value;
    const std::string key(format_stream_key::kCameraFormat);
    const spa_dict_item item = SPA_DICT_ITEM_INIT(key.c_str(), value.c_str());
    const spa_dict dict = SPA_DICT_INIT(&item, 1);
    pw_stream_update_properties(stream.stream, &dict);
}

} // namespace lumeport
