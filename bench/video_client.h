#pragma once

#include "platform/pipewire/common/video_format.h"

#include <pipewire/pipewire.h>
#include <spa/pod/builder.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace lumeport::bench {

// A video client of a PipeWire node inside this process: a loop of its own
// and one input stream to the target node. Every buffer it gets is handed
// to onFrame on the loop's thread and goes back to the stream right after.
// A holder whose handler uses its other members declares the client last,
// so that the loop stops before they go.
class VideoClient {
public:
    using FrameHandler = std::function<void(const spa_data& plane)>;

    VideoClient(const std::string& target, const VideoFormatChoice& format, FrameHandler onFrame)
        : onFrame_(std::move(onFrame)) {
        loop_ = pw_thread_loop_new("bench client", nullptr);
        pw_thread_loop_start(loop_);
        pw_thread_loop_lock(loop_);
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.process = onProcess;
            return e;
        }();
        pw_properties* props =
            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                              PW_KEY_TARGET_OBJECT, target.c_str(), nullptr);
        stream_ = pw_stream_new_simple(pw_thread_loop_get_loop(loop_), "bench client", props, &events, this);
        std::uint8_t podBuffer[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
        const spa_pod* params[] = {buildVideoFormat(builder, format)};
        pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
                          1);
        pw_thread_loop_unlock(loop_);
    }
    ~VideoClient() {
        pw_thread_loop_lock(loop_);
        pw_stream_destroy(stream_);
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        pw_thread_loop_destroy(loop_);
    }
    VideoClient(const VideoClient&) = delete;
    VideoClient& operator=(const VideoClient&) = delete;

private:
    static void onProcess(void* data) {
        auto* self = static_cast<VideoClient*>(data);
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_)) {
            self->onFrame_(buffer->buffer->datas[0]);
            pw_stream_queue_buffer(self->stream_, buffer);
        }
    }

    FrameHandler onFrame_;
    pw_thread_loop* loop_ = nullptr;
    pw_stream* stream_ = nullptr;
};

} // namespace lumeport::bench
