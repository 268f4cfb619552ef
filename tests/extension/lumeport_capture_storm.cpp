// lumeport-capture-storm: many video clients of the virtual camera at once,
// for tests and measurements of a client storm. Each client is a capture
// stream on a PipeWire connection of its own (a client of the server, as a
// separate application would be), all opened in one burst from one process.
//
//   lumeport-capture-storm <source node name> [--streams N] [--seconds S]
//                          [--format ARGB|BGRx|I420|NV12|YUY2]... [--abrupt]
//
// The clients ask for buffers the way GStreamer's source does (sixteen, at
// least eight). It waits until every stream has received a frame or S
// seconds (default 10) have passed, prints "streamed K of N" and lets all of
// them go at once: each stream and connection is closed, or with --abrupt
// the process ends without closing anything, as killed clients do. Several
// formats are handed out to the clients in turn. Exits with 0 when every
// stream received a frame, 1 when some did not, 2 on bad arguments or when
// PipeWire cannot be reached.

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Client {
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    std::atomic<std::uint64_t> frames{0};
};

std::atomic<int> gStreamed{0};

void onProcess(void* data) {
    auto* client = static_cast<Client*>(data);
    pw_buffer* buffer = pw_stream_dequeue_buffer(client->stream);
    if (!buffer) return;
    const spa_data& plane = buffer->buffer->datas[0];
    if (plane.chunk && plane.chunk->size > 0 && client->frames.fetch_add(1) == 0) ++gStreamed;
    pw_stream_queue_buffer(client->stream, buffer);
}

void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
    auto* client = static_cast<Client*>(data);
    if (id != SPA_PARAM_Format || param == nullptr) return;
    std::uint8_t podBuffer[256];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(16, 8, 16), SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))))};
    pw_stream_update_params(client->stream, params, 1);
}

const pw_stream_events& streamEvents() {
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.param_changed = onParamChanged;
        e.process = onProcess;
        return e;
    }();
    return events;
}

spa_video_format formatByName(const std::string& name) {
    if (name == "ARGB") return SPA_VIDEO_FORMAT_ARGB;
    if (name == "BGRx") return SPA_VIDEO_FORMAT_BGRx;
    if (name == "I420") return SPA_VIDEO_FORMAT_I420;
    if (name == "NV12") return SPA_VIDEO_FORMAT_NV12;
    if (name == "YUY2") return SPA_VIDEO_FORMAT_YUY2;
    return SPA_VIDEO_FORMAT_UNKNOWN;
}

// A client of one connection and one capture stream; false when PipeWire
// refused either.
bool openClient(pw_context* context, Client& client, const std::string& target, spa_video_format format,
                int number) {
    client.core = pw_context_connect(context, nullptr, 0);
    if (!client.core) return false;
    const std::string name = "lumeport-capture-storm-" + std::to_string(number);
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE, "Camera",
                          PW_KEY_TARGET_OBJECT, target.c_str(), PW_KEY_NODE_NAME, name.c_str(), nullptr);
    client.stream = pw_stream_new(client.core, name.c_str(), props);
    if (!client.stream) return false;
    pw_stream_add_listener(client.stream, &client.listener, &streamEvents(), &client);

    // Any size and rate in the given pixel format, as a client that fixes
    // only the format asks.
    std::uint8_t podBuffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    spa_rectangle size{1024, 768}, minSize{1, 1}, maxSize{8192, 8192};
    spa_fraction rate{30, 1}, minRate{0, 1}, maxRate{1000, 1};
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(format),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)))};
    const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS);
    return pw_stream_connect(client.stream, PW_DIRECTION_INPUT, PW_ID_ANY, flags, params, 1) >= 0;
}

// Each connection and each stream's buffers take descriptors in this
// process: as many as the system allows.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <source node name> [--streams N] [--seconds S] [--format NAME]... [--abrupt]\n",
                     argv[0]);
        return 2;
    }
    const std::string target = argv[1];
    int streams = 500;
    double seconds = 10;
    double perSecond = 0;
    bool abrupt = false;
    std::vector<spa_video_format> formats;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--streams" && i + 1 < argc) {
            streams = std::atoi(argv[++i]);
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--format" && i + 1 < argc) {
            formats.push_back(formatByName(argv[++i]));
            if (formats.back() == SPA_VIDEO_FORMAT_UNKNOWN) {
                std::fprintf(stderr, "unknown format %s\n", argv[i]);
                return 2;
            }
        } else if (arg == "--per-second" && i + 1 < argc) {
            perSecond = std::atof(argv[++i]);
        } else if (arg == "--abrupt") {
            abrupt = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (streams <= 0) return 2;
    if (formats.empty()) formats.push_back(SPA_VIDEO_FORMAT_ARGB);

    raiseDescriptorLimit();
    pw_init(&argc, &argv);
    pw_thread_loop* loop = pw_thread_loop_new("lumeport-capture-storm", nullptr);
    pw_context* context = pw_context_new(pw_thread_loop_get_loop(loop),
                                         pw_properties_new("support.dbus", "false", nullptr), 0);
    if (!loop || !context || pw_thread_loop_start(loop) < 0) {
        std::fprintf(stderr, "capture-storm: cannot start the PipeWire loop\n");
        return 2;
    }

    std::vector<std::unique_ptr<Client>> clients;
    clients.reserve(static_cast<std::size_t>(streams));
    int opened = 0;
    for (int number = 0; number < streams; ++number) {
        clients.push_back(std::make_unique<Client>());
        const spa_video_format format = formats[static_cast<std::size_t>(number) % formats.size()];
        pw_thread_loop_lock(loop);
        if (openClient(context, *clients.back(), target, format, number)) ++opened;
        pw_thread_loop_unlock(loop);
        if (perSecond > 0) std::this_thread::sleep_for(std::chrono::duration<double>(1.0 / perSecond));
    }
    if (opened == 0) {
        std::fprintf(stderr, "capture-storm: no connection to PipeWire\n");
        return 2;
    }
    std::fprintf(stderr, "capture-storm: %d of %d streams opened\n", opened, streams);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (gStreamed.load() < streams && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const int streamed = gStreamed.load();
    std::printf("streamed %d of %d\n", streamed, streams);
    std::fflush(stdout);
    const int status = streamed == streams ? 0 : 1;
    if (abrupt) _exit(status);

    pw_thread_loop_lock(loop);
    for (auto& client : clients) {
        if (client->stream) pw_stream_destroy(client->stream);
        if (client->core) pw_core_disconnect(client->core);
    }
    pw_thread_loop_unlock(loop);
    pw_thread_loop_stop(loop);
    pw_context_destroy(context);
    pw_thread_loop_destroy(loop);
    pw_deinit();
    return status;
}
