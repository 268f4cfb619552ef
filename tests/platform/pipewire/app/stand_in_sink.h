/*
 * Reads a PipeWire video stream on a thread loop of its own. The constructor connects the stream,
 * the format callback answers with the buffer layout, and the process callback turns each queued
 * buffer into a Frame. The loop's lock guards the stream, the holding flag and the held buffers; a
 * separate mutex guards the recorded frames, so reading them does not wait for the loop's lock.
 */
#pragma once

// A sink node of a made-up device for the tests of the sink buffer queue:
// it carries the device and stream keys the extension's sink carries,
// takes 1024 x 768 ARGB, and records the presentation time and first pixel
// of every frame. While holding, it keeps the frames it got instead of
// giving their buffers back, so the producer runs out of free buffers.

#include "common/lp_const.h"
#include "platform/pipewire/common/internal_link_format.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace lumeport::test {

class StandInSink {
public:
    struct Frame {
        // Stays -1 when the buffer carries no header metadata.
        std::int64_t presentationTime = -1;
        std::uint32_t firstPixel = 0;
    };

    static constexpr const char* kDeviceUid = "7D6C3E0A-3B53-4C1B-9A35-1F64D2E0B7A1";
    static constexpr const char* kNodeName = "lumeport-app-test-stand-in-sink";

    StandInSink() {
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new("stand-in sink", nullptr);
        pw_thread_loop_start(loop_);
        // The loop thread is already running, so the stream is created and connected under its
        // lock; no callback from that thread can run before stream_ is set.
        pw_thread_loop_lock(loop_);
        // The stream keeps a pointer to this table, not a copy, so the table has to outlive the
        // constructor.
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.param_changed = onParamChanged;
            e.process = onProcess;
            return e;
        }();
        pw_properties* props = pw_properties_new(
            PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_CLASS, "Video/Sink",
            PW_KEY_NODE_NAME, kNodeName, std::string(node_key::kDeviceUid).c_str(), kDeviceUid,
            std::string(node_key::kStreamIndex).c_str(), "1", std::string(node_key::kStreamDirection).c_str(), "sink",
            nullptr);
        stream_ = pw_stream_new_simple(pw_thread_loop_get_loop(loop_), kNodeName, props, &events, this);
        std::uint8_t podBuffer[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
        const spa_pod* params[] = {buildVideoFormat(builder, kInternalLinkFormat)};
        // Without an autoconnect flag the node waits for somebody else to link it. MAP_BUFFERS
        // makes plane.data readable in onProcess, and without RT_PROCESS that callback runs on the
        // loop thread, with the loop's lock held.
        pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
        pw_thread_loop_unlock(loop_);
    }
    ~StandInSink() {
        // The stream is destroyed under the lock while its loop still exists. Stopping joins the
        // loop thread, which needs the lock to finish, so the lock is released first. Buffers
        // still held belong to the stream and go with it.
        pw_thread_loop_lock(loop_);
        pw_stream_destroy(stream_);
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        pw_thread_loop_destroy(loop_);
    }
    StandInSink(const StandInSink&) = delete;
    StandInSink& operator=(const StandInSink&) = delete;

    std::vector<Frame> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    void setHolding(bool holding) {
        pw_thread_loop_lock(loop_);
        holding_ = holding;
        if (!holding) {
            for (pw_buffer* buffer : held_) pw_stream_queue_buffer(stream_, buffer);
            // Keeps a second call from queueing the same buffers twice.
            held_.clear();
        }
        pw_thread_loop_unlock(loop_);
    }

private:
    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<StandInSink*>(data);
        // A null param means the format was cleared, which needs no buffers.
        if (id != SPA_PARAM_Format || param == nullptr) return;
        constexpr int kStride = kDisplayPixelWidth * 4;
        std::uint8_t podBuffer[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
        const spa_pod* params[2];
        // At most two buffers, so holding two frames leaves the producer none. Each is one block
        // of 4096 x 768 = 3145728 bytes, as a row takes 1024 x 4 = 4096.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(2, 1, 2), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
            SPA_POD_Int(kStride * kDisplayPixelHeight), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(kStride),
            SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        // Asks for the header that onProcess takes the pts from.
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
        pw_stream_update_params(self->stream_, params, 2);
    }
    static void onProcess(void* data) {
        auto* self = static_cast<StandInSink*>(data);
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream_)) {
            Frame frame;
            if (auto* header = static_cast<spa_meta_header*>(
                    spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
                frame.presentationTime = header->pts;
            }
            const spa_data& plane = buffer->buffer->datas[0];
            // An empty or unmapped plane is still recorded, with firstPixel 0. Bytes FF 11 22 33
            // give 0xFF112233 whatever the host's byte order.
            if (plane.data && plane.chunk && plane.chunk->size >= 4) {
                const auto* bytes = static_cast<const std::uint8_t*>(plane.data) + plane.chunk->offset;
                frame.firstPixel = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                                   std::uint32_t{bytes[2]} << 8 | bytes[3];
            }
            {
                std::lock_guard lock(self->mutex_);
                self->frames_.push_back(frame);
            }
            if (self->holding_) {
                self->held_.push_back(buffer);
            } else {
                pw_stream_queue_buffer(self->stream_, buffer);
            }
        }
    }

    pw_thread_loop* loop_ = nullptr;
    pw_stream* stream_ = nullptr;
    bool holding_ = false;
    std::vector<pw_buffer*> held_;
    std::mutex mutex_;
    std::vector<Frame> frames_;
};

} // namespace lumeport::test
