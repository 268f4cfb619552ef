// The frame path from the stream manager's pixelBuffer to a PipeWire client
// of the virtual camera: LPStreamManager with the real PipeWire media layer
// feeds a copy of the camera extension, and a PipeWire input stream in this
// program reads the virtual camera. Each frame carries the host time at
// which pixelBuffer made it in its first eight bytes; the client counts the
// distinct frames it gets and how long each took.
//
// Needs a PipeWire session with a session manager:
//   tests/support/pipewire-session.sh build/test-bundle/bin/bench_frame_path
// Counters: fps (distinct frames a second at the client), latency_median_ms,
// latency_p99_ms, frames.

#include "app/lp_stream_manager.h"
#include "common/bundle.h"
#include "common/host_clock.h"
#include "common/lp_const.h"
#include "common/serial_queue.h"
#include "display/bitmap_context.h"
#include "platform/pipewire/extension/client_video_formats.h"
#include "platform/pipewire/app/pipewire_media_hardware.h"
#include "platform/procfs/process_path.h"
#include "video_client.h"

#include <benchmark/benchmark.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Handed to posix_spawn, so that the extension gets this process's environment and with it the
// settings that lead to the same PipeWire session.
extern char** environ;

namespace lumeport {
namespace {

using namespace std::chrono_literals;

// Bytes of pixels in one row, at four bytes a pixel. The step from row to row is the context's own
// bytesPerRow, so the fill stays right if rows are padded.
constexpr std::size_t kRowBytes = static_cast<std::size_t>(kDisplayPixelWidth) * 4;

// A camera whose every frame is new and stamped with the time it was made.
class StampingCamera final : public DeviceController {
public:
    PixelBufferRef pixelBuffer() const override {
        // Read before the fill, so the latency a client measures includes the time spent making
        // the frame.
        const std::int64_t now = hostTimeNanos();
        return PixelBuffer::create(PixelSize{kDisplayPixelWidth, kDisplayPixelHeight}, PixelBuffer::kPixelFormat32ARGB,
                                   [&](BitmapContext& context) {
                                       for (int y = 0; y < kDisplayPixelHeight; ++y) {
                                           std::memset(context.data().data() + y * context.bytesPerRow(), 0x80,
                                                       kRowBytes);
                                       }
                                       // Must come after the fill, which would overwrite it. The
                                       // eight bytes take the place of the first two pixels of the
                                       // top row.
                                       std::memcpy(context.data().data(), &now, sizeof now);
                                   });
    }
    bool hasConnected() const override { return true; }
    void streamResume() override {}
    void streamSuspend() override {}
    void execute() override {}
};

// Shows the manager a single running application, this program under its real pid and path. Both
// ways to terminate do nothing and answer false, so nothing the manager asks for here can end the
// benchmark.
class ThisProcess final : public RunningApplications {
public:
    std::vector<RunningApplication> runningApplications() const override {
        return {{getpid(), processExecutablePathText(getpid()), std::nullopt, std::nullopt, std::nullopt}};
    }
    bool terminate(int) override { return false; }
    bool forceTerminate(int) override { return false; }
};

// A video client of the virtual camera inside this process.
class StampReader {
public:
    // The handler runs on the client's loop thread and may be called as soon as the client
    // connects, so the members that read() uses have to be constructed before client_.
    StampReader() : client_(std::string(kSourceNodeName), kClientVideoFormats, [this](const spa_data& plane) {
                        read(plane);
                    }) {}

    void startMeasuring() {
        // Clearing the list and raising the flag under one lock keeps samples from an earlier
        // window out of the new one.
        std::lock_guard lock(mutex_);
        latencies_.clear();
        measuring_ = true;
    }
    std::vector<std::int64_t> stopMeasuring() {
        std::lock_guard lock(mutex_);
        measuring_ = false;
        // Hands out a copy; the samples stay here until the next startMeasuring.
        return latencies_;
    }
    std::int64_t framesSeen() const { return seen_.load(); }

private:
    void read(const spa_data& plane) {
        // Without mapped memory or a full eight bytes there is no stamp to read, and the copy
        // below would run past the valid data.
        if (!plane.data || !plane.chunk || plane.chunk->size < sizeof(std::int64_t)) return;
        std::int64_t stamp = 0;
        // Copied rather than read through a cast pointer, since the chunk's offset need not be
        // aligned for a 64-bit integer.
        std::memcpy(&stamp, static_cast<const std::uint8_t*>(plane.data) + plane.chunk->offset, sizeof stamp);
        // The camera and this reader take their times from the same clock in the same process, so
        // the difference is a true duration.
        const std::int64_t now = hostTimeNanos();
        // The default screen and repeated frames carry no new stamp.
        if (stamp == lastStamp_ || stamp <= 0 || stamp > now) return;
        // Touched on the loop thread alone, so it needs no lock; seen_ is atomic because the
        // benchmark's thread polls it.
        lastStamp_ = stamp;
        ++seen_;
        std::lock_guard lock(mutex_);
        // Frames outside a measuring window still count in seen_, which is how the start-up wait
        // sees progress, but leave no latency behind.
        if (measuring_) latencies_.push_back(now - stamp);
    }

    std::int64_t lastStamp_ = 0;
    std::atomic<std::int64_t> seen_{0};
    std::mutex mutex_;
    bool measuring_ = false;
    std::vector<std::int64_t> latencies_;
    // Last: its loop stops before the members above go.
    bench::VideoClient client_;
};

// Starts the extension as a child process and returns its pid, or -1 if it could not be spawned.
// The caller passes the result to stopExtension in either case.
pid_t startExtension() {
    const std::string path = (Bundle::current().path() / "bin" / "lumeport-camera-extension-for-bench").string();
    std::vector<char*> args{const_cast<char*>(path.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's error output is dropped, so that it does not mix with the benchmark's report.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno. The pid is put back to -1
    // because its content is not defined after a failure.
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stopExtension(pid_t pid) {
    // Needed before kill: a pid of -1 would signal every process this user may signal, and 0 the
    // whole process group.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    // Blocks until the child has ended and reaps it, so that no zombie is left.
    waitpid(pid, &status, 0);
}

// Asks the condition on the calling thread about every 100 ms, so it may do work of its own, as
// the streaming wait does with tick(). The deadline is checked before each call: with a zero
// timeout the answer is false without asking once.
bool waitFor(const std::function<bool()>& condition, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

void BM_FramePathToVideoClient(benchmark::State& state) {
    // Probed before anything is started, so this early return has nothing to undo.
    if (std::system("pw-cli info 0 >/dev/null 2>&1") != 0) {
        state.SkipWithError("no PipeWire session is reachable");
        return;
    }
    pw_init(nullptr, nullptr);
    const pid_t extension = startExtension();
    auto serialQueue = SerialQueue::create("frame path bench");
    // Set before the manager is created and cleared only after the manager has been released at
    // the end.
    setSerialDispatchQueue(serialQueue);
    LPStreamManager::Dependencies dependencies;
    dependencies.hardware = PipeWireMediaHardware::create();
    dependencies.runningApplications = std::make_shared<ThisProcess>();
    auto camera = std::make_shared<StampingCamera>();
    // Each call gives the same camera object, so frames keep coming from one source however often
    // the manager asks for a controller.
    dependencies.makeDeviceController = [camera] { return camera; };
    dependencies.isExtensionReady = [] { return true; };
    dependencies.isConsoleUser = [] { return true; };
    dependencies.processPath = [](int pid) -> std::optional<std::string> { return processExecutablePathText(pid); };
    auto manager = LPStreamManager::create(dependencies);
    {
        // The inner block fixes the teardown order: the manager stops while the client is still
        // connected, then the client goes, and only after that the manager and the extension
        // process.
        StampReader client;
        const bool streaming = waitFor(
            [&] {
                // The manager is ticked from this wait, once per poll, until frames flow. Asking
                // for more than 10 distinct frames, so at least 11, keeps start-up out of the
                // measurement.
                manager->tick();
                return manager->isStreaming() && client.framesSeen() > 10;
            },
            20s);
        if (!streaming) {
            state.SkipWithError("the frame path did not start streaming");
        } else {
            const double seconds = static_cast<double>(state.range(0));
            for (auto _ : state) {
                client.startMeasuring();
                const auto start = std::chrono::steady_clock::now();
                std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
                auto latencies = client.stopMeasuring();
                // Read after the samples are taken, so the rate is divided by the real length of
                // the window and not by the requested sleep.
                const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                state.SetIterationTime(elapsed);
                std::sort(latencies.begin(), latencies.end());
                // Picks the sample at quantile q of the sorted list, rounding the index down, and
                // turns nanoseconds into milliseconds. With 150 samples, 0.5 gives index 74 (from
                // 74.5) and 0.99 gives 147 (from 147.51). An empty list gives 0.
                const auto at = [&](double q) {
                    if (latencies.empty()) return 0.0;
                    const auto index = static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1));
                    return static_cast<double>(latencies[index]) / 1e6;
                };
                state.counters["fps"] = static_cast<double>(latencies.size()) / elapsed;
                state.counters["latency_median_ms"] = at(0.5);
                state.counters["latency_p99_ms"] = at(0.99);
                state.counters["frames"] = static_cast<double>(latencies.size());
            }
        }
        manager->stop();
    }
    manager.reset();
    stopExtension(extension);
    setSerialDispatchQueue(nullptr);
}

// The argument is the window in seconds. One iteration is a whole window, and the counters are
// overwritten by each iteration, so a single one is run; the reported time is the one set by hand.
BENCHMARK(BM_FramePathToVideoClient)->Arg(5)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace lumeport

BENCHMARK_MAIN();
