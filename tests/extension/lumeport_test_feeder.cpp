// lumeport-test-feeder: a producer for the virtual camera's sink in tests
// and benchmarks. It links an output stream to the sink node (autoconnect
// with target.object) and sends 1024 x 768 ARGB frames at 60 per second,
// driving its own graph, until SIGTERM/SIGINT or the given time is up.
//
//   lumeport-test-feeder <sink node name> [--seconds N] [--timestamps]
//                        [--idle] [--connection-fd FD] [--fork-exec[-keeping] PROGRAM ARGS...]
//
// Frames carry the test pattern of feeder_pattern.h. With --timestamps the
// first eight bytes of each frame hold the host time (CLOCK_MONOTONIC
// nanoseconds, little-endian) at which the frame was filled, so that a
// reader can measure how long the frame took to come out of the source.
//
// With --idle it connects to PipeWire and waits, sending nothing.
//
// Built a second time as lumeport-test-foreign-feeder, a producer the
// extension must refuse: it sends the pattern with its colours inverted.
// --connection-fd speaks PipeWire over a connection it inherited instead of
// opening its own. --fork-exec opens a PipeWire connection, forks, and the
// parent replaces itself with PROGRAM ARGS... while the child feeds over that
// connection, which the server recorded under the parent's process ID;
// --fork-exec-keeping also leaves the connection open across the exec.

#include "common/lp_const.h"
#include "support/feeder_pattern.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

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

std::vector<std::uint8_t> picture() {
    std::vector<std::uint8_t> bytes = lumeport::feederPattern();
#ifdef LUMEPORT_FOREIGN_FEEDER
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        for (std::size_t c = 1; c < 4; ++c) bytes[i + c] = static_cast<std::uint8_t>(0xFF - bytes[i + c]);
    }
#endif
    return bytes;
}

struct Feeder {
    pw_main_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    spa_source* timer = nullptr;
    bool streaming = false;
    bool timestamps = false;
    std::vector<std::uint8_t> pattern = picture();
    std::uint64_t frames = 0;
};

// A socket connected to the PipeWire server where libpipewire connects by
// default; -1 when it cannot be opened.
int connectToPipeWire() {
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    std::string path = remote && *remote ? remote : "pipewire-0";
    if (path.front() != '/') {
        const char* folder = std::getenv("PIPEWIRE_RUNTIME_DIR");
        if (!folder || !*folder) folder = std::getenv("XDG_RUNTIME_DIR");
        if (!folder || !*folder) return -1;
        path = std::string(folder) + "/" + path;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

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
        std::fprintf(stderr, "usage: %s <sink node name> [--seconds N] [--timestamps] [--connection-fd FD]\n"
                     "          [--idle] [--fork-exec[-keeping] PROGRAM ARGS...]\n", argv[0]);
        return 2;
    }
    const std::string target = argv[1];
    double seconds = 0;
    int connectionFd = -1;
    bool idle = false;
    Feeder feeder;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--timestamps") {
            feeder.timestamps = true;
        } else if (arg == "--idle") {
            idle = true;
        } else if (arg == "--connection-fd" && i + 1 < argc) {
            connectionFd = std::atoi(argv[++i]);
        } else if ((arg == "--fork-exec" || arg == "--fork-exec-keeping") && i + 1 < argc) {
            connectionFd = connectToPipeWire();
            if (connectionFd < 0) {
                std::fprintf(stderr, "feeder: cannot connect to PipeWire\n");
                return 1;
            }
            if (arg == "--fork-exec-keeping") ::fcntl(connectionFd, F_SETFD, 0);
            const pid_t child = ::fork();
            if (child < 0) return 1;
            if (child > 0) {
                // The parent: the server recorded the connection under this
                // process ID, which now runs PROGRAM.
                ::execv(argv[i + 1], argv + i + 1);
                std::fprintf(stderr, "feeder: cannot run %s\n", argv[i + 1]);
                return 127;
            }
            break;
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

    pw_context* context = pw_context_new(loop, nullptr, 0);
    pw_core* core = nullptr;
    if (context) {
        core = connectionFd >= 0 ? pw_context_connect_fd(context, connectionFd, nullptr, 0)
                                 : pw_context_connect(context, nullptr, 0);
    }
    if (!core) {
        std::fprintf(stderr, "feeder: cannot connect to PipeWire\n");
        return 1;
    }
    if (!idle) {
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
        feeder.stream = pw_stream_new(core, "lumeport-test-feeder", props);
        if (feeder.stream) pw_stream_add_listener(feeder.stream, &feeder.listener, &events, &feeder);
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
    }
    if (seconds > 0) {
        spa_source* stopTimer = pw_loop_add_timer(loop, onTimeUp, &feeder);
        timespec after{static_cast<time_t>(seconds),
                       static_cast<long>((seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
        pw_loop_update_timer(loop, stopTimer, &after, nullptr, false);
    }

    pw_main_loop_run(feeder.loop);
    std::fprintf(stderr, "feeder: sent %llu frames\n", static_cast<unsigned long long>(feeder.frames));
    if (feeder.stream) pw_stream_destroy(feeder.stream);
    pw_core_disconnect(core);
    pw_context_destroy(context);
    pw_main_loop_destroy(feeder.loop);
    pw_deinit();
    return 0;
}
