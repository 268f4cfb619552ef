// The whole frame path with every real process on a private PipeWire
// session, beside the cheapest program that could do the job:
//
//   chain:  camera simulator (XGA test pattern with its frame counter, 60
//           pictures a second, over PTP/IP) -> background application ->
//           camera extension -> a video client in this program
//   plain:  the same against a simulator whose TCP stack keeps its defaults
//           (no TCP_NODELAY, delayed acknowledgements)
//   per-request: the same against a simulator that makes a new picture for
//           every request, so the gaps are the chain's own (at 60 pictures
//           a second the 16 ms request tick meets one picture twice in 25)
//   ready:  the same against a simulator whose pictures are ready before
//           they are asked for (the others encode the newest picture when
//           asked, which delays their answers by a few milliseconds)
//   large:  the same against a camera whose 60 pictures a second are
//           2048x1536 (the display shows their centre), ready as above
//   anchor: a minimal PipeWire source (a child of this program) that
//           decodes the same kind of JPEG with TurboJPEG straight into its
//           buffer at 60 Hz -> the same client
//   gstreamer: GStreamer's decode step, jpegdec ! videoconvert to ARGB at
//           60 pictures a second into a fake sink (CPU only)
//
// Ready pictures come from a loop whose counters go round every two
// seconds.
//
// The client reads the frame counter back from every frame it gets. For
// each phase it prints the CPU time per delivered frame (background
// application + extension + PipeWire daemon, or anchor + daemon), latency
// median / p99 from the camera's answer (the anchor's queueing of the
// buffer) to the client's receipt, client frame rate and the histogram of
// gaps between new frames, and the resident memory of the application and
// the extension. Beside them it prints how late the machine, under the same
// load in the same window, ran a thread of this program woken through an
// eventfd every 16 ms. Each of the chain's hops (the tick's queue,
// PipeWire's data threads, the daemon, the client) is woken that way and
// can be as late: such delays add to the gaps the client sees.
//
//   tests/support/pipewire-session.sh build/test-bundle/bin/bench_camera_chain [--seconds N]
//       [--application PATH] [--camera-sim PATH] [--phases chain,plain,per-request,ready,large,anchor,gstreamer]
//
// --application points at another build's staged corvane-lumeport (its own
// extension is installed from its bundle), to compare two builds under the
// same simulator and client.

#include "common/lp_const.h"
#include "e2e/lumeport_chain.h"
#include "platform/pipewire/common/buffer_params.h"
#include "platform/pipewire/common/video_format.h"
#include "test_pattern.h"
#include "video_client.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <turbojpeg.h>

#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lumeport::bench {
namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr spa_video_format kArgb[] = {SPA_VIDEO_FORMAT_ARGB};
constexpr VideoFormatChoice kClientFormat{kArgb, kWidth, kHeight, 60};
const char* const kAnchorNodeName = "lumeport-bench-anchor";

std::int64_t monotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// ---------------------------------------------------------------- client

// A video client reading the frame counter of every frame it gets. It also
// notes when each buffer arrives, new picture or not: how evenly the client
// is fed, apart from how often the camera's picture changes.
class CounterClient {
public:
    struct Receipt {
        std::uint32_t counter = 0;
        std::int64_t nanos = 0;
    };

    explicit CounterClient(const std::string& target)
        : client_(target, kClientFormat, [this](const spa_data& plane) { read(plane); }) {}

    std::vector<Receipt> receipts() const {
        std::lock_guard lock(mutex_);
        return receipts_;
    }
    std::size_t newFrames() const {
        std::lock_guard lock(mutex_);
        return receipts_.size();
    }
    std::vector<std::int64_t> bufferTimes() const {
        std::lock_guard lock(mutex_);
        return bufferTimes_;
    }

private:
    void read(const spa_data& plane) {
        const std::int64_t now = monotonicNanos();
        if (!plane.data || !plane.chunk || plane.chunk->size < std::uint32_t{kWidth} * kHeight * 4) return;
        const auto* pixels = static_cast<const std::uint8_t*>(plane.data) + plane.chunk->offset;
        const std::size_t stride =
            plane.chunk->stride > 0 ? static_cast<std::size_t>(plane.chunk->stride) : std::size_t{kWidth} * 4;
        const auto counter = sim::TestPattern::readCounter(kWidth, kHeight, [&](int x, int y) {
            const std::uint8_t* p = pixels + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
            return p[1] * 3 + p[2] * 6 + p[3] < 1280;
        });
        std::lock_guard lock(mutex_);
        bufferTimes_.push_back(now);
        if (!counter || counter == last_) return;
        last_ = counter;
        receipts_.push_back({*counter, now});
    }

    std::optional<std::uint32_t> last_;
    std::vector<std::int64_t> bufferTimes_;
    mutable std::mutex mutex_;
    std::vector<Receipt> receipts_;
    // Last: its loop stops before the members above go.
    VideoClient client_;
};

// ---------------------------------------------------------------- anchor

// The anchor program: a PipeWire source that decodes a JPEG straight into
// each buffer at 60 Hz and logs "COUNTER NANOSECONDS" per queued buffer.
struct Anchor {
    pw_thread_loop* loop = nullptr;
    pw_stream* stream = nullptr;
    spa_source* timer = nullptr;
    tjhandle decoder = nullptr;
    std::vector<std::vector<std::uint8_t>> jpegs;
    std::int64_t started = 0;
    std::FILE* times = nullptr;
    bool streaming = false;

    static void onState(void* data, pw_stream_state, pw_stream_state state, const char*) {
        static_cast<Anchor*>(data)->streaming = state == PW_STREAM_STATE_STREAMING;
    }
    static void onParam(void* data, std::uint32_t id, const spa_pod* param) {
        if (id != SPA_PARAM_Format || param == nullptr) return;
        auto* self = static_cast<Anchor*>(data);
        updateFrameBufferParams(self->stream, FrameLayout::packed(kWidth, kHeight, 4), BufferCount{4, 2, 8});
    }
    static void onTick(void* data, std::uint64_t) {
        auto* self = static_cast<Anchor*>(data);
        if (!self->streaming) return;
        pw_buffer* buffer = pw_stream_dequeue_buffer(self->stream);
        if (!buffer) return;
        const auto frame = static_cast<std::size_t>((monotonicNanos() - self->started) * 60 / 1000000000LL);
        const auto& jpeg = self->jpegs[frame % self->jpegs.size()];
        spa_data& plane = buffer->buffer->datas[0];
        if (plane.data && plane.maxsize >= std::uint32_t{kWidth} * kHeight * 4) {
            tjDecompress2(self->decoder, jpeg.data(), jpeg.size(), static_cast<unsigned char*>(plane.data), kWidth,
                          kWidth * 4, kHeight, TJPF_ARGB, TJFLAG_ACCURATEDCT);
            plane.chunk->offset = 0;
            plane.chunk->size = std::uint32_t{kWidth} * kHeight * 4;
            plane.chunk->stride = kWidth * 4;
        }
        pw_stream_queue_buffer(self->stream, buffer);
        pw_stream_trigger_process(self->stream);
        std::fprintf(self->times, "%zu %lld\n", frame % self->jpegs.size(), static_cast<long long>(monotonicNanos()));
    }
};

std::atomic<bool> anchorStop{false};
void onAnchorSignal(int) { anchorStop = true; }

int runAnchor(const std::string& timesPath) {
    signal(SIGTERM, onAnchorSignal);
    pw_init(nullptr, nullptr);
    Anchor anchor;
    // Two seconds of pictures, encoded before anything is measured.
    for (std::uint64_t n = 0; n < 120; ++n) anchor.jpegs.push_back(sim::TestPattern::jpeg(kWidth, kHeight, n));
    anchor.decoder = tjInitDecompress();
    anchor.times = std::fopen(timesPath.c_str(), "w");
    if (!anchor.times) return 1;
    anchor.loop = pw_thread_loop_new("anchor", nullptr);
    pw_thread_loop_start(anchor.loop);
    pw_thread_loop_lock(anchor.loop);
    static const pw_stream_events events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = Anchor::onState;
        e.param_changed = Anchor::onParam;
        return e;
    }();
    pw_properties* props =
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_CLASS,
                          "Video/Source", PW_KEY_NODE_NAME, kAnchorNodeName, nullptr);
    anchor.stream = pw_stream_new_simple(pw_thread_loop_get_loop(anchor.loop), "anchor", props, &events, &anchor);
    std::uint8_t podBuffer[512];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(podBuffer, sizeof podBuffer);
    const spa_pod* params[] = {buildVideoFormat(builder, kClientFormat)};
    pw_stream_connect(anchor.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    anchor.started = monotonicNanos();
    pw_loop* loop = pw_thread_loop_get_loop(anchor.loop);
    anchor.timer = pw_loop_add_timer(loop, Anchor::onTick, &anchor);
    timespec first{0, 1};
    timespec interval{0, 16666667};
    pw_loop_update_timer(loop, anchor.timer, &first, &interval, false);
    pw_thread_loop_unlock(anchor.loop);
    while (!anchorStop) std::this_thread::sleep_for(50ms);
    pw_thread_loop_lock(anchor.loop);
    pw_stream_destroy(anchor.stream);
    pw_thread_loop_unlock(anchor.loop);
    pw_thread_loop_stop(anchor.loop);
    std::fclose(anchor.times);
    tjDestroy(anchor.decoder);
    return 0;
}

// ---------------------------------------------------------------- /proc

// User plus system CPU time of a process in milliseconds.
double cpuMillis(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14 || index == 15) ticks += std::stod(field);
        if (index == 15) break;
    }
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double rssMegabytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// The PipeWire daemon of this session: the process "pipewire" of this
// user whose runtime folder is ours.
pid_t sessionDaemon() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime) return -1;
    const std::string wanted = std::string("XDG_RUNTIME_DIR=") + runtime;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string command;
        std::getline(comm, command);
        if (command != "pipewire") continue;
        std::ifstream environment(entry.path() / "environ");
        for (std::string item; std::getline(environment, item, '\0');) {
            if (item == wanted) return std::stoi(name);
        }
    }
    return -1;
}

// ---------------------------------------------------------------- figures

// "COUNTER NANOSECONDS" lines of the simulator or the anchor.
std::map<std::uint32_t, std::vector<std::int64_t>> readSendTimes(const std::filesystem::path& path) {
    std::map<std::uint32_t, std::vector<std::int64_t>> times;
    std::ifstream in(path);
    unsigned long long counter = 0;
    long long nanos = 0;
    while (in >> counter >> nanos) times[static_cast<std::uint32_t>(counter % 1000000)].push_back(nanos);
    return times;
}

struct Figures {
    std::string phase;
    double seconds = 0;
    std::size_t frames = 0;
    double cpuPerFrameMs = 0;
    std::string cpuParts;
    double latencyMedianMs = 0;
    double latencyP99Ms = 0;
    double fps = 0;
    std::vector<std::size_t> gapHistogram; // bins of kGapBins
    double gapP999Ms = 0;
    // Every buffer the client got, repeated pictures included.
    double bufferFps = 0;
    double bufferGapP999Ms = 0;
    double appRssMb = 0;
    double extensionRssMb = 0;
    // Wake-ups of the probe thread during the window.
    std::size_t wakes = 0;
    double wakeMedianMs = 0;
    double wakeP999Ms = 0;
    double wakeMaxMs = 0;
    double wakesLateShare = 0; // 1 ms late or more
};

constexpr double kGapBins[] = {12, 20, 25, 34, 50, 1e9};
const char* const kGapNames[] = {"<12", "12-20", "20-25", "25-34", "34-50", ">50"};

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

void measureDelivery(Figures& figures, const std::vector<CounterClient::Receipt>& receipts,
                     const std::map<std::uint32_t, std::vector<std::int64_t>>& sendTimes) {
    std::vector<double> latencies;
    std::vector<double> gaps;
    figures.gapHistogram.assign(std::size(kGapBins), 0);
    for (std::size_t i = 0; i < receipts.size(); ++i) {
        const auto& receipt = receipts[i];
        // The first send of this picture within the second before the
        // receipt (the camera's and the anchor's counters come round every two
        // seconds).
        if (const auto found = sendTimes.find(receipt.counter); found != sendTimes.end()) {
            for (const std::int64_t sent : found->second) {
                if (sent <= receipt.nanos && receipt.nanos - sent < 1000000000LL) {
                    latencies.push_back(static_cast<double>(receipt.nanos - sent) / 1e6);
                    break;
                }
            }
        }
        if (i == 0) continue;
        const double gap = static_cast<double>(receipt.nanos - receipts[i - 1].nanos) / 1e6;
        gaps.push_back(gap);
        for (std::size_t bin = 0; bin < std::size(kGapBins); ++bin) {
            if (gap < kGapBins[bin]) {
                ++figures.gapHistogram[bin];
                break;
            }
        }
    }
    figures.frames = receipts.size();
    figures.latencyMedianMs = quantile(latencies, 0.5);
    figures.latencyP99Ms = quantile(latencies, 0.99);
    figures.gapP999Ms = quantile(gaps, 0.999);
    figures.fps = receipts.size() > 1 ? static_cast<double>(receipts.size() - 1) /
                                            (static_cast<double>(receipts.back().nanos - receipts.front().nanos) / 1e9)
                                      : 0;
}

// How evenly buffers of any picture arrived over the window of receipts.
void measureBuffers(Figures& figures, const std::vector<std::int64_t>& times,
                    const std::vector<CounterClient::Receipt>& window) {
    if (window.size() < 2) return;
    std::vector<double> gaps;
    std::size_t buffers = 0;
    for (std::size_t i = 1; i < times.size(); ++i) {
        if (times[i - 1] < window.front().nanos || times[i] > window.back().nanos) continue;
        gaps.push_back(static_cast<double>(times[i] - times[i - 1]) / 1e6);
        ++buffers;
    }
    figures.bufferFps = static_cast<double>(buffers) /
                        (static_cast<double>(window.back().nanos - window.front().nanos) / 1e9);
    figures.bufferGapP999Ms = quantile(gaps, 0.999);
}

// A thread sleeps in read() on an eventfd that another writes every 16 ms;
// each delay is from the write to the woken thread running (from the oldest
// write it had not read, when it was later than a period). A woken thread
// waits while its CPU runs another, and on a virtual machine also while the
// host does not run that virtual CPU.
class WakeProbe {
public:
    WakeProbe() : wakeFd_(eventfd(0, EFD_CLOEXEC)) {
        if (wakeFd_ < 0) return;
        sleeper_ = std::thread([this] { sleep(); });
        waker_ = std::thread([this] { wake(); });
    }
    ~WakeProbe() { stop(); }

    void measure(Figures& figures) {
        stop();
        if (delays_.empty()) return;
        figures.wakes = delays_.size();
        figures.wakeMedianMs = quantile(delays_, 0.5);
        figures.wakeP999Ms = quantile(delays_, 0.999);
        figures.wakeMaxMs = *std::max_element(delays_.begin(), delays_.end());
        const auto late = std::count_if(delays_.begin(), delays_.end(), [](double delay) { return delay >= 1.0; });
        figures.wakesLateShare = static_cast<double>(late) / static_cast<double>(delays_.size());
    }

private:
    // Stops both threads; the delays are complete after it.
    void stop() {
        if (wakeFd_ < 0) return;
        stopping_.store(true);
        waker_.join();
        // The waker is gone: this write only ends the sleeper.
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
        sleeper_.join();
        close(wakeFd_);
        wakeFd_ = -1;
    }
    void wake() {
        const std::uint64_t one = 1;
        auto next = std::chrono::steady_clock::now();
        while (!stopping_.load()) {
            next += 16ms;
            std::this_thread::sleep_until(next);
            std::int64_t none = 0;
            firstUnread_.compare_exchange_strong(none, monotonicNanos());
            if (write(wakeFd_, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) return;
        }
    }
    void sleep() {
        std::uint64_t count = 0;
        while (read(wakeFd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && !stopping_.load()) {
            // Zero: a write that came between the last read and its stamp's
            // taking, already counted with that one.
            if (const std::int64_t written = firstUnread_.exchange(0); written != 0)
                delays_.push_back(static_cast<double>(monotonicNanos() - written) / 1e6);
        }
    }

    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<std::int64_t> firstUnread_{0}; // when the oldest unread write was made; 0: none
    std::vector<double> delays_; // the sleeper's until it is joined
    std::thread sleeper_;
    std::thread waker_;
};

template <typename Condition>
bool waitUntil(Condition condition, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

struct Options {
    std::filesystem::path application = LUMEPORT_APP_EXECUTABLE;
    std::filesystem::path cameraSim = LUMEPORT_CAMERA_SIM_PATH;
    int seconds = 10;
    std::vector<std::string> phases{"chain", "plain", "per-request", "ready", "large", "anchor", "gstreamer"};
};

// Measures the window: CPU of the processes, the frames the client got.
template <typename Processes>
void measureWindow(Figures& figures, CounterClient& client, const Processes& processes, int seconds,
                   std::vector<CounterClient::Receipt>& windowReceipts) {
    std::vector<double> before;
    for (const auto& [name, pid] : processes) before.push_back(cpuMillis(pid));
    const std::size_t firstReceipt = client.newFrames();
    const auto start = std::chrono::steady_clock::now();
    WakeProbe probe;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    probe.measure(figures);
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto receipts = client.receipts();
    windowReceipts.assign(receipts.begin() + static_cast<std::ptrdiff_t>(std::min(firstReceipt, receipts.size())),
                          receipts.end());
    measureBuffers(figures, client.bufferTimes(), windowReceipts);
    double total = 0;
    std::ostringstream parts;
    std::size_t index = 0;
    const double frames = std::max<double>(1, static_cast<double>(windowReceipts.size()));
    for (const auto& [name, pid] : processes) {
        const double used = cpuMillis(pid) - before[index++];
        total += used;
        parts << (index > 1 ? " + " : "") << name << " " << std::fixed;
        parts.precision(2);
        parts << used / frames;
    }
    figures.cpuPerFrameMs = total / frames;
    figures.cpuParts = parts.str();
}

// The chain phases: what each is called on the command line, how it is
// titled, and how the simulated camera makes its pictures.
struct ChainPhase {
    const char* name;
    const char* title;
    std::vector<std::string> cameraOptions;
};

const ChainPhase kChainPhases[] = {
    // 60 pictures a second, a request gets the newest
    {"chain", "chain", {"--frame-rate", "60"}},
    {"plain", "chain, camera without TCP_NODELAY", {"--frame-rate", "60", "--plain-tcp"}},
    {"per-request", "chain, camera with a new picture for every request", {}},
    {"ready", "chain, camera pictures ready before they are asked for", {"--frame-rate", "60", "--ready-pictures"}},
    {"large", "chain, camera pictures of 2048x1536", {"--frame-rate", "60", "--picture-size", "2048x1536"}},
};

std::optional<Figures> runChain(const Options& options, const ChainPhase& phase) {
    Figures figures;
    figures.phase = phase.title;
    e2e::LumeportChain chain(e2e::ChainPrograms{options.application, options.cameraSim});
    const auto frameTimes = chain.folder() / "frame-times.txt";
    std::vector<std::string> simOptions{"--frame-times", frameTimes.string()};
    simOptions.insert(simOptions.end(), phase.cameraOptions.begin(), phase.cameraOptions.end());
    if (!chain.startCamera("{}", simOptions)) {
        std::fprintf(stderr, "the camera simulator did not start\n");
        return std::nullopt;
    }
    if (const auto error = chain.activateExtension(30s); !error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return std::nullopt;
    }
    CounterClient client{std::string(kSourceNodeName)};
    if (!chain.startApplication()) {
        std::fprintf(stderr, "the background application did not start\n%s", chain.diagnostics().c_str());
        return std::nullopt;
    }
    if (!waitUntil([&] { return client.newFrames() > 60; }, 60s)) {
        std::fprintf(stderr, "no live frames reached the client\n%s", chain.diagnostics().c_str());
        return std::nullopt;
    }
    std::this_thread::sleep_for(1s);
    const pid_t application = chain.application().pid();
    const pid_t extension = chain.extensionPid();
    std::vector<std::pair<std::string, pid_t>> processes{{"app", application}, {"extension", extension}};
    if (const pid_t daemon = sessionDaemon(); daemon > 0) processes.emplace_back("daemon", daemon);
    std::vector<CounterClient::Receipt> receipts;
    measureWindow(figures, client, processes, options.seconds, receipts);
    figures.appRssMb = rssMegabytes(application);
    figures.extensionRssMb = rssMegabytes(extension);
    measureDelivery(figures, receipts, readSendTimes(frameTimes));
    return figures;
}

std::optional<Figures> runAnchorPhase(const Options& options, const char* self) {
    Figures figures;
    figures.phase = "anchor: minimal decoding source";
    const auto folder = std::filesystem::temp_directory_path() / ("lumeport-anchor-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto times = folder / "anchor-times.txt";
    const std::string timesText = times.string();
    std::vector<char*> argv{const_cast<char*>(self), const_cast<char*>("--anchor"),
                            const_cast<char*>(timesText.c_str()), nullptr};
    pid_t anchor = -1;
    if (posix_spawn(&anchor, self, nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
    std::optional<Figures> result;
    {
        CounterClient client{kAnchorNodeName};
        if (waitUntil([&] { return client.newFrames() > 60; }, 30s)) {
            std::this_thread::sleep_for(1s);
            std::vector<std::pair<std::string, pid_t>> processes{{"anchor", anchor}};
            if (const pid_t daemon = sessionDaemon(); daemon > 0) processes.emplace_back("daemon", daemon);
            std::vector<CounterClient::Receipt> receipts;
            measureWindow(figures, client, processes, options.seconds, receipts);
            measureDelivery(figures, receipts, readSendTimes(times));
            result = figures;
        } else {
            std::fprintf(stderr, "no frames of the anchor reached the client\n");
        }
    }
    kill(anchor, SIGTERM);
    int status = 0;
    waitpid(anchor, &status, 0);
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    return result;
}

// GStreamer's own decode step at 60 pictures a second: the same kind of
// JPEG through jpegdec and videoconvert to ARGB into a fake sink. CPU of
// the whole gst-launch process per decoded picture.
std::optional<Figures> runGStreamerPhase(const Options& options) {
    Figures figures;
    figures.phase = "GStreamer jpegdec ! videoconvert to ARGB";
    const auto folder = std::filesystem::temp_directory_path() / ("lumeport-gst-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto picture = folder / "picture.jpg";
    {
        const auto jpeg = sim::TestPattern::jpeg(kWidth, kHeight, 7);
        std::ofstream out(picture, std::ios::binary);
        out.write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    }
    const std::size_t pictures = 60 * static_cast<std::size_t>(options.seconds);
    const std::string command = "gst-launch-1.0 -q multifilesrc location=" + picture.string() +
                                " loop=true num-buffers=" + std::to_string(pictures) +
                                " caps=image/jpeg,framerate=60/1 ! jpegdec ! videoconvert !"
                                " video/x-raw,format=ARGB ! fakesink sync=true";
    const std::string shell = "/bin/sh";
    std::vector<char*> argv{const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(command.c_str()),
                            nullptr};
    pid_t child = -1;
    const auto start = std::chrono::steady_clock::now();
    if (posix_spawn(&child, shell.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return std::nullopt;
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "gst-launch-1.0 failed (is gstreamer1.0-plugins-good installed?)\n");
        return std::nullopt;
    }
    const auto millis = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    const double used = millis(usage.ru_utime) + millis(usage.ru_stime);
    figures.frames = pictures;
    figures.fps = static_cast<double>(pictures) / figures.seconds;
    figures.cpuPerFrameMs = used / static_cast<double>(pictures);
    figures.cpuParts = "gst-launch";
    return figures;
}

void print(const Figures& f, const std::optional<Figures>& anchor, const std::optional<Figures>& gstreamer) {
    std::printf("%s\n", f.phase.c_str());
    std::printf("  frames %zu in %.1f s, client %.1f fps\n", f.frames, f.seconds, f.fps);
    std::printf("  CPU per delivered frame %.2f ms (%s)", f.cpuPerFrameMs, f.cpuParts.c_str());
    if (anchor && anchor->cpuPerFrameMs > 0 && &f != &*anchor)
        std::printf(", %.2fx the anchor", f.cpuPerFrameMs / anchor->cpuPerFrameMs);
    if (gstreamer && gstreamer->cpuPerFrameMs > 0 && &f != &*gstreamer)
        std::printf(", %.2fx GStreamer's decode step", f.cpuPerFrameMs / gstreamer->cpuPerFrameMs);
    std::printf("\n");
    if (f.gapHistogram.empty()) {
        std::fflush(stdout);
        return;
    }
    std::printf("  latency median %.1f ms, p99 %.1f ms\n", f.latencyMedianMs, f.latencyP99Ms);
    std::printf("  gaps between new frames (ms):");
    for (std::size_t bin = 0; bin < f.gapHistogram.size(); ++bin)
        std::printf(" %s: %zu", kGapNames[bin], f.gapHistogram[bin]);
    std::printf("; 99.9%% of gaps <= %.1f ms\n", f.gapP999Ms);
    if (f.bufferFps > 0)
        std::printf("  every buffer, repeated pictures included: %.1f a second, 99.9%% of gaps <= %.1f ms\n",
                    f.bufferFps, f.bufferGapP999Ms);
    if (f.wakes > 0)
        std::printf("  meanwhile a thread woken every 16 ms ran %.2f ms late (median), 99.9%% <= %.2f ms, max %.2f ms;"
                    " %.1f%% of %zu wakes 1 ms late or more\n",
                    f.wakeMedianMs, f.wakeP999Ms, f.wakeMaxMs, 100 * f.wakesLateShare, f.wakes);
    if (f.appRssMb > 0) std::printf("  RSS application %.1f MB, extension %.1f MB\n", f.appRssMb, f.extensionRssMb);
    std::fflush(stdout);
}

int run(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", arg.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--anchor") return runAnchor(value());
        if (arg == "--seconds") {
            options.seconds = std::max(1, std::atoi(value().c_str()));
        } else if (arg == "--application") {
            options.application = value();
        } else if (arg == "--camera-sim") {
            options.cameraSim = value();
        } else if (arg == "--phases") {
            options.phases.clear();
            std::istringstream list(value());
            for (std::string phase; std::getline(list, phase, ',');) options.phases.push_back(phase);
        } else {
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    if (std::system("pw-cli info 0 >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "no PipeWire session answers (run under tests/support/pipewire-session.sh)\n");
        return 1;
    }
    pw_init(nullptr, nullptr);
    std::vector<Figures> results;
    std::optional<Figures> anchor;
    const auto wanted = [&](const char* phase) {
        return std::find(options.phases.begin(), options.phases.end(), phase) != options.phases.end();
    };
    if (wanted("anchor")) anchor = runAnchorPhase(options, argv[0]);
    std::optional<Figures> gstreamer;
    if (wanted("gstreamer")) gstreamer = runGStreamerPhase(options);
    for (const ChainPhase& phase : kChainPhases) {
        if (!wanted(phase.name)) continue;
        if (auto figures = runChain(options, phase)) results.push_back(*figures);
    }
    for (const auto& figures : results) print(figures, anchor, gstreamer);
    if (anchor) print(*anchor, anchor, gstreamer);
    if (gstreamer) print(*gstreamer, anchor, gstreamer);
    return 0;
}

} // namespace
} // namespace lumeport::bench

int main(int argc, char** argv) { return lumeport::bench::run(argc, argv); }
