// lumeport-test-feeder: a producer for the virtual camera's sink in tests
// and benchmarks. It links an output stream to the sink node (autoconnect
// with target.object) and sends 1024 x 768 ARGB frames at 60 per second,
// driving its own graph, until SIGTERM/SIGINT or the given time is up.
//
//   lumeport-test-feeder <sink node name> [--seconds N] [--timestamps]
//
// Frames carry the test pattern of feeder_pattern.h. With --timestamps the
// first eight bytes of each frame hold the host time (CLOCK_MONOTONIC
// nanoseconds, little-endian) at which the frame was filled, so that a
// reader can measure how long the frame took to come out of the source.

#include "common/lp_const.h"
#include "support/feeder_pattern.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = lumeport::kDisplayPixelWidth;
constexpr int kHeight = lumeport::kDisplayPixelHeight;
constexpr int kStride = kWidth * 4;
constexpr int kFrameBytes = kStride * kHeight;

struct Feeder {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    spa_source* timer = nullptr;
    bool streaming = false;
    bool timestamps = false;
    std::vector<std::uint8_t> pattern = lumeport::feederPattern();
    std::uint64_t frames = 0;
};

std::int64_t monotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void onProcess(void* data) {
    auto* feeder = static_cast<Feeder*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(feeder->stream);
    if (!buffer) return;
    spa_data& plane = buffer->buffer->datas[0];
    if (plane.data == nullptr || plane.maxsize < static_cast<std::uint32_t>(kFrameBytes)) {
        pw_stream_queue_buffer(feeder->stream, buffer);
        return;
    }
    std::memcpy(plane.data, feeder->pattern.data(), kFrameBytes);
    if (feeder->timestamps) {
        const std::int64_t now = monotonicNanos();
        std::memcpy(plane.data, &now, sizeof now);
    }
    plane.chunk->offset = 0;
    plane.chunk->size = kFrameBytes;
    plane.chunk->stride = kStride;
    if (auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buffer->buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        header->pts = monotonicNanos();
        header->seq = feeder->frames;
    }
    ++feeder->frames;
    pw_stream_queue_buffer(feeder->stream, buffer);
}

void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* feeder = static_cast<Feeder*>(data);
    feeder->streaming = state == PW_STREAM_STATE_STREAMING;
    std::fprintf(stderr, "feeder: %s%s%s\n", pw_stream_state_as_string(state), error ? " " : "", error ? error : "");
    if (state == PW_STREAM_STATE_STREAMING) {
        std::printf("streaming\n");
        std::fflush(stdout);
    }
}

void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto* feeder = static_cast<Feeder*>(data);
    if (id != SPA_PARAM_Format || param == nullptr) return;
    std::uint8_t podBuffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    const spa_pod* params[2];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(2, 1, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(kFrameBytes), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(kStride), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
    pw_stream_update_params(feeder->stream, params, 2);
}

void onTimer(void* data, std::uint64_t) {
    auto* feeder = static_cast<Feeder*>(data);
    if (feeder->streaming) pw_stream_trigger_process(feeder->stream);
}

void onQuit(void* data, int) { pw_main_loop_quit(static_cast<Feeder*>(data)->loop); }

void onTimeUp(void* data, std::uint64_t) { pw_main_loop_quit(static_cast<Feeder*>(data)->loop); }

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <sink node name> [--seconds N] [--timestamps]\n", argv[0]);
        return 2;
    }
    const std::string target = argv[1];
    double seconds = 0;
    Feeder feeder;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--timestamps") {
            feeder.timestamps = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }

    pw_init(&argc, &argv);
    feeder.loop = pw_main_loop_new(nullptr);
    pw_loop* loop = pw_main_loop_get_loop(feeder.loop);
    pw_loop_add_signal(loop, SIGINT, onQuit, &feeder);
    pw_loop_add_signal(loop, SIGTERM, onQuit, &feeder);

    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = onStateChanged;
        e.param_changed = onParamChanged;
        e.process = onProcess;
        return e;
    }();
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Playback", PW_KEY_MEDIA_ROLE, "Camera",
                          PW_KEY_TARGET_OBJECT, target.c_str(), PW_KEY_NODE_NAME, "lumeport-test-feeder", nullptr);
    feeder.stream = pw_stream_new_simple(loop, "lumeport-test-feeder", props, &events, &feeder);
    if (!feeder.stream) {
        std::fprintf(stderr, "feeder: cannot create the stream\n");
        return 1;
    }

    std::uint8_t podBuffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    spa_rectangle size{kWidth, kHeight};
    spa_fraction rate{60, 1};
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SPA_VIDEO_FORMAT_ARGB), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate)))};
    const auto flags =
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_DRIVER);
    if (pw_stream_connect(feeder.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) < 0) {
        std::fprintf(stderr, "feeder: cannot connect the stream\n");
        return 1;
    }

    feeder.timer = pw_loop_add_timer(loop, onTimer, &feeder);
    timespec interval{0, 16'666'667};
    pw_loop_update_timer(loop, feeder.timer, &interval, &interval, false);
    if (seconds > 0) {
        spa_source* stopTimer = pw_loop_add_timer(loop, onTimeUp, &feeder);
        timespec after{static_cast<time_t>(seconds),
                       static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
        pw_loop_update_timer(loop, stopTimer, &after, nullptr, false);
    }

    pw_main_loop_run(feeder.loop);
    std::fprintf(stderr, "feeder: sent %llu frames\n", static_cast<unsigned long long>(feeder.frames));
    pw_stream_destroy(feeder.stream);
    pw_main_loop_destroy(feeder.loop);
    pw_deinit();
    return 0;
}
