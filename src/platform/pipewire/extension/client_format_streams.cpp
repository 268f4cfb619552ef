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
// never offered it. So the camera also publishes one stream per client
// format. They are plain output streams, not video sources (so video
// applications still list one camera) and never linked by the session
// manager on its own; its policy script sends a client there when the
// camera streams a format the client cannot take. A stream allocates no
// buffers until a client links to it.

namespace lumeport {

void PipeWireVirtualCamera::addFormatStreams(Stream& source) {
    for (const ClientPixelFormat format : kClientPixelFormats) {
        auto formatStream = std::make_unique<FormatStream>();
        formatStream->source = &source;
        formatStream->format = format;
        formatStream->stream = std::make_unique<Stream>();
        Stream& stream = *formatStream->stream;
        stream.owner = this;
        stream.description = source.description;
        const std::string formatName(clientPixelFormatName(format));
        stream.description.localizedName += " (" + formatName + ")";
        stream.device = source.device;
        stream.index = source.index;
        stream.nodeName = source.nodeName + "." + formatName;
        if (!createFormatStream(stream, source, format)) continue;
        source.outputs.add(std::make_shared<StreamOutput>(stream));
        formatStreams_.push_back(std::move(formatStream));
    }
}

bool PipeWireVirtualCamera::createFormatStream(Stream& stream, const Stream& source, ClientPixelFormat format) {
    const std::string formatName(clientPixelFormatName(format));
    const std::string description = source.device.localizedName + " (" + formatName + ")";
    const std::string formatID = std::to_string(static_cast<std::uint32_t>(spaVideoFormat(format)));
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_CLASS, "Stream/Output/Video",
        PW_KEY_NODE_NAME, stream.nodeName.c_str(), PW_KEY_NODE_DESCRIPTION, description.c_str(),
        PW_KEY_NODE_AUTOCONNECT, "false", nullptr);
    pw_properties_set(props, std::string(format_stream_key::kSource).c_str(), source.nodeName.c_str());
    pw_properties_set(props, std::string(format_stream_key::kFormat).c_str(), formatID.c_str());
    stream.stream = pw_stream_new(core_, description.c_str(), props);
    if (!stream.stream) {
        Log::error("cannot create the stream for " + formatName + " clients: " + std::strerror(errno));
        return false;
    }
    pw_stream_add_listener(stream.stream, &stream.listener, &streamEvents(), &stream);

    const spa_video_format only[] = {spaVideoFormat(format)};
    std::uint8_t podBuffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    std::vector<const spa_pod*> params = buildVideoFormatList(
        builder, VideoFormatChoice{only, kClientVideoFormats.width, kClientVideoFormats.height,
                                   kClientVideoFormats.framesPerSecond});
    // A driver of its own like the camera node: it sends when a frame comes.
    const int result =
        pw_stream_connect(stream.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_DRIVER),
                          params.data(), static_cast<std::uint32_t>(params.size()));
    if (result < 0) {
        Log::error("cannot connect the stream for " + formatName + " clients: " + spa_strerror(result));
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

void PipeWireVirtualCamera::publishClientFormat(Stream& source, spa_video_format format) {
    if (isFormatStream(source) || !source.stream) return;
    const std::string key(format_stream_key::kCameraFormat);
    const std::string value = std::to_string(static_cast<std::uint32_t>(format));
    const spa_dict_item item = SPA_DICT_ITEM_INIT(key.c_str(), value.c_str());
    const spa_dict dict = SPA_DICT_INIT(&item, 1);
    pw_stream_update_properties(source.stream, &dict);
}

} // namespace lumeport
