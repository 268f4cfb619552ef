#pragma once

// Builds the camera extension's objects on a fake host with manual queues,
// a scripted clock, scripted process paths and a counted default screen.

#include "common/lp_const.h"
#include "common/manual_queue.h"
#include "display/bitmap_context.h"
#include "display/decoded_image.h"
#include "extension/extension_environment.h"
#include "support/fake_virtual_camera_host.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>

namespace lumeport {

inline constexpr char kAuthorizedPath[] = "/opt/corvane/lumeport/corvane-lumeport/bin/corvane-lumeport";
inline constexpr int kAppPid = 4431;
inline constexpr int kVideoAppPid = 812;

struct ExtensionFixture {
    std::shared_ptr<FakeVirtualCameraHost> host = std::make_shared<FakeVirtualCameraHost>();
    std::shared_ptr<ManualQueue> generatorQueue = std::make_shared<ManualQueue>("generator timerQueue");
    std::shared_ptr<ManualQueue> sinkQueue = std::make_shared<ManualQueue>("sink timerQueue");
    std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(5'000'000'000);
    std::shared_ptr<std::atomic<int>> defaultScreenLoads = std::make_shared<std::atomic<int>>(0);
    std::map<int, std::string> processPaths{{kAppPid, kAuthorizedPath}, {kVideoAppPid, "/usr/bin/video-app"}};
    // Why a process runs foreign code, by process ID; absent ones run none.
    std::map<int, std::string> foreignCode;
    // Why a client's connection is used by another process, by process ID;
    // read when asked, so that a test can change it later.
    std::shared_ptr<std::map<int, std::string>> foreignConnection = std::make_shared<std::map<int, std::string>>();

    ExtensionClient app{1, kAppPid, "background application"};
    ExtensionClient videoApp{2, kVideoAppPid, "video application"};

    // A 2 x 2 opaque red default screen, counted each time it is loaded.
    DisplayPixelBufferList makePixelBufferList() const {
        auto loads = defaultScreenLoads;
        return DisplayPixelBufferList(kDisplaySize, DisplayImageList([loads](const std::string&, const std::string&) {
                                          ++*loads;
                                          return std::make_shared<const DecodedImage>(
                                              2, 2, std::vector<std::uint8_t>(16, 0xFF));
                                      }));
    }

    ExtensionEnvironment environment() const {
        ExtensionEnvironment environment;
        environment.host = host;
        auto paths = processPaths;
        environment.processPath = [paths](int pid) {
            auto path = paths.find(pid);
            return path == paths.end() ? std::string("unknown") : path->second;
        };
        environment.authorizedSinkProcessPath = kAuthorizedPath;
        environment.foreignCode = [foreign = foreignCode](int pid) -> std::optional<std::string> {
            auto why = foreign.find(pid);
            if (why == foreign.end()) return std::nullopt;
            return why->second;
        };
        environment.foreignConnection = [foreign = foreignConnection](const ExtensionClient& client) {
            auto why = foreign->find(client.processIdentifier);
            return why == foreign->end() ? std::nullopt : std::optional<std::string>(why->second);
        };
        auto sink = sinkQueue;
        environment.makeTimerQueue = [sink](const std::string&) -> std::shared_ptr<DispatchQueue> { return sink; };
        auto queue = generatorQueue;
        auto clock = now;
        auto self = this;
        environment.makeDefaultBufferProvider = [queue, clock, self](VideoFormatDescription description) {
            return LPDefaultBufferProvider::create(
                description, queue, [self] { return self->makePixelBufferList(); }, [clock] { return clock->load(); });
        };
        environment.hostClock = [clock] { return clock->load(); };
        return environment;
    }

    // One 1/60 s step of the clock and of both timer queues.
    void tick() {
        *now += LPDefaultBufferProvider::kFrameInterval.count();
        generatorQueue->advance(LPDefaultBufferProvider::kFrameInterval);
        sinkQueue->advance(LPDefaultBufferProvider::kFrameInterval);
    }
    // Fires timers that are due now (a freshly started timer's first tick).
    void fireDue() {
        generatorQueue->advance(std::chrono::nanoseconds(0));
        sinkQueue->advance(std::chrono::nanoseconds(0));
    }
};

// A frame as the background application would feed it: a new buffer.
inline SampleBuffer appFrame(std::int64_t presentationTime, std::uint32_t colour = 0xFF00FF00) {
    auto pixels = PixelBuffer::create(
        PixelSize{kDisplayPixelWidth, kDisplayPixelHeight}, PixelBuffer::kPixelFormat32ARGB,
        [colour](BitmapContext& context) { context.fillRect(0, 0, context.width(), context.height(), colour); });
    return *makeSampleBuffer(std::move(pixels), presentationTime);
}

} // namespace lumeport
