// The relay of the camera extension on a real PipeWire session: the test
// feeder writes timestamped frames into the sink, a reader linked to the
// source receives them, and the benchmark reports how many fed frames per
// second come out and how long each took from the feeder filling it to the
// reader receiving it (median and 99th percentile). Run it inside a private
// session:
//
//   tests/support/pipewire-session.sh build/test-bundle/bin/bench_extension_relay

#include "common/bundle.h"
#include "common/host_clock.h"
#include "common/lp_const.h"
#include "support/feeder_pattern.h"
#include "video_client.h"

#include <benchmark/benchmark.h>
#include <pipewire/pipewire.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

constexpr spa_video_format kArgbOnly[] = {SPA_VIDEO_FORMAT_ARGB};
constexpr std::size_t kFrameBytes =
    static_cast<std::size_t>(lumeport::kDisplayPixelWidth) * lumeport::kDisplayPixelHeight * 4;

pid_t spawn(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// An input stream linked to the virtual camera's source node.
class Reader {
public:
    // Starts counting afresh.
    void reset() {
        std::lock_guard lock(mutex_);
        latencies_.clear();
        fedFrames_ = 0;
        otherFrames_ = 0;
    }
    std::vector<std::int64_t> latencies() const {
        std::lock_guard lock(mutex_);
        return latencies_;
    }
    std::size_t fedFrames() const {
        std::lock_guard lock(mutex_);
        return fedFrames_;
    }

private:
    void read(const spa_data& data) {
        const auto now = lumeport::hostTimeNanos();
        if (data.data && data.chunk->size >= kFrameBytes) {
            const auto* bytes = static_cast<const std::uint8_t*>(data.data) + data.chunk->offset;
            // Feeder frames carry the pattern after their timestamp.
            const bool fed = std::memcmp(bytes + 8, pattern_.data() + 8, 4096 - 8) == 0;
            std::lock_guard lock(mutex_);
            if (fed) {
                std::int64_t filled = 0;
                std::memcpy(&filled, bytes, sizeof filled);
                latencies_.push_back(now - filled);
                ++fedFrames_;
            } else {
                ++otherFrames_;
            }
        }
    }

    const std::vector<std::uint8_t> pattern_ = lumeport::feederPattern();
    mutable std::mutex mutex_;
    std::vector<std::int64_t> latencies_;
    std::size_t fedFrames_ = 0;
    std::size_t otherFrames_ = 0;
    // Last: its loop stops before the members above go.
    lumeport::bench::VideoClient client_{
        std::string(lumeport::kSourceNodeName),
        lumeport::VideoFormatChoice{kArgbOnly, lumeport::kDisplayPixelWidth, lumeport::kDisplayPixelHeight, 60},
        [this](const spa_data& plane) { read(plane); }};
};

double percentileMillis(std::vector<std::int64_t> values, double fraction) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return static_cast<double>(values[index]) / 1e6;
}

void BM_ExtensionRelay(benchmark::State& state) {
    pw_init(nullptr, nullptr);
    const std::string extensionPath =
        (lumeport::Bundle::current().path() / "bin" / "lumeport-camera-extension-for-tests").string();
    const pid_t extension = spawn({extensionPath});
    std::this_thread::sleep_for(1s);
    const pid_t feeder = spawn({LUMEPORT_TEST_FEEDER_PATH, std::string(lumeport::kSinkNodeName), "--timestamps"});
    Reader reader;
    // Let the links settle before measuring.
    std::this_thread::sleep_for(1500ms);
    if (reader.fedFrames() == 0) {
        state.SkipWithError("no fed frame reached the reader (is a PipeWire session running?)");
        stop(feeder);
        stop(extension);
        return;
    }
    const auto measured = std::chrono::milliseconds(state.range(0));
    double seconds = 0;
    std::vector<std::int64_t> latencies;
    std::size_t frames = 0;
    for (auto _ : state) {
        reader.reset();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(measured);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        frames += reader.fedFrames();
        auto round = reader.latencies();
        latencies.insert(latencies.end(), round.begin(), round.end());
    }
    stop(feeder);
    stop(extension);
    state.counters["fed_frames_per_s"] = static_cast<double>(frames) / seconds;
    state.counters["latency_median_ms"] = percentileMillis(latencies, 0.5);
    state.counters["latency_p99_ms"] = percentileMillis(latencies, 0.99);
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_ExtensionRelay)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
