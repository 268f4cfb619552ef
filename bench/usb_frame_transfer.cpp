// Live-view frames from the simulator's camera through the whole camera
// link, over the emulated USB bus (umockdev, the libusb backend) and over
// PTP/IP on loopback, side by side: frames per second and CPU time of this
// process per frame. Both cameras run in this process, so the CPU includes
// the camera's side (the JPEG it makes for every frame) for both; for USB
// the usbfs handler's own share and the ioctls per frame are counted too,
// which shows what the emulation costs on top of a real bus.
#include "emulated_usb_camera.h"
#include "platform/camera/transport_camera_device.h"
#include "platform/ptpip/ptpip_device_browser.h"
#include "platform/usb/usb_device_browser.h"
#include "common/serial_queue.h"
#include "ptp/ptp_container.h"
#include "sim_server.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <sys/resource.h>
#include <thread>

namespace {

using namespace lumeport;
using namespace std::chrono_literals;

// Takes the first camera a browser reports.
class FirstCamera final : public DeviceBrowserDelegate, public CameraDeviceDelegate {
public:
    void deviceBrowserDidAdd(const std::shared_ptr<CameraDevice>& device, bool) override
    {
        std::lock_guard lock(mutex_);
        // A promise can be fulfilled once, and a second set_value would throw, so only the first
        // camera reported goes to the waiting side.
        if (!device_)
            found_.set_value(device);
        device_ = device;
    }
    void deviceBrowserDidRemove(const std::shared_ptr<CameraDevice>&, bool) override {}
    void deviceDidOpenSession(const std::shared_ptr<CameraDevice>&, const std::optional<CameraError>&) override {}
    // Also a promise that can be fulfilled once, so one delegate serves one session; each
    // benchmark makes its own.
    void deviceDidBecomeReady(const std::shared_ptr<CameraDevice>&) override { ready_.set_value(); }
    void deviceDidCloseSession(const std::shared_ptr<CameraDevice>&, const std::optional<CameraError>&) override {}
    void cameraDidReceivePTPEvent(const std::shared_ptr<CameraDevice>&, const std::vector<std::uint8_t>&) override {}
    void deviceDidRemove(const std::shared_ptr<CameraDevice>&) override {}

    std::future<std::shared_ptr<CameraDevice>> found() { return found_.get_future(); }
    std::future<void> ready() { return ready_.get_future(); }

private:
    std::mutex mutex_;
    std::shared_ptr<CameraDevice> device_;
    std::promise<std::shared_ptr<CameraDevice>> found_;
    std::promise<void> ready_;
};

// Sends one command and waits for its completion; the response code.
std::uint16_t send(CameraDevice& camera, std::uint16_t code, std::vector<std::uint32_t> parameters,
                   std::optional<std::vector<std::uint8_t>> dataOut = std::nullopt, std::size_t* bytesIn = nullptr)
{
    // The completion below refers to these locals and to bytesIn. That holds because this function
    // does not return until the completion has set the code. Do not call it on the thread that
    // delivers completions, which would then wait for itself.
    std::promise<std::uint16_t> done;
    auto answer = done.get_future();
    camera.requestSendPTPCommand(encodePTPBlock(PTPContainerType::Command, PTPContainerBlock{code, 0, parameters}),
                                 std::move(dataOut),
                                 [&](const std::vector<std::uint8_t>&, const std::vector<std::uint8_t>& in,
                                     const std::vector<std::uint8_t>& response, const std::optional<CameraError>&) {
                                     if (bytesIn)
                                         *bytesIn = in.size();
                                     // A PTP container starts with a four-byte length and a
                                     // two-byte type, so the code is in bytes 6 and 7, low byte
                                     // first: 01 20 reads as 0x2001. A response too short to hold
                                     // one gives 0, which the frame loop treats as a failure.
                                     done.set_value(response.size() >= 8 ? static_cast<std::uint16_t>(response[6] | response[7] << 8) : 0);
                                 });
    return answer.get();
}

double processCpuMs()
{
    // Covers user and system time of all threads in the process, which is why the camera's side is
    // included. For example, 2 s and 500000 us give 2500 ms.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// Opens the session, starts live view at 1024x768 and runs frames.
void streamFrames(benchmark::State& state, DeviceBrowser& browser, const std::shared_ptr<FirstCamera>& delegate,
                  const std::function<void(benchmark::State&, int)>& extraCounters = {})
{
    auto found = delegate->found();
    browser.setDelegate(delegate);
    browser.start();
    if (found.wait_for(10s) != std::future_status::ready) {
        state.SkipWithError("no camera found");
        return;
    }
    auto camera = found.get();
    auto ready = delegate->ready();
    // Set before the session is opened, so that the ready callback has somewhere to go.
    camera->setDelegate(delegate);
    camera->requestOpenSession();
    if (ready.wait_for(10s) != std::future_status::ready) {
        state.SkipWithError("no session");
        return;
    }
    send(*camera, 0x1016, {0xD1AC}, std::vector<std::uint8_t>{0x03}); // XGA frames
    send(*camera, 0x9201, {});
    // Both starting values are read after the set-up commands, so finding the camera, opening the
    // session and starting live view stay out of fps and cpu_ms_per_frame.
    const double cpuBefore = processCpuMs();
    const auto wallBefore = std::chrono::steady_clock::now();
    int frames = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::size_t in = 0;
        // One command at a time: the next frame is asked for only after the previous one has
        // arrived, so the rate reflects full round trips without overlap.
        if (send(*camera, 0x9428, {}, std::nullopt, &in) != 0x2001) {
            state.SkipWithError("a frame was not answered OK");
            break;
        }
        bytes += in;
        ++frames;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    state.counters["fps"] = frames / seconds;
    // The max keeps the division valid when the very first frame fails and the count is 0.
    state.counters["cpu_ms_per_frame"] = (processCpuMs() - cpuBefore) / std::max(frames, 1);
    state.counters["kB_per_frame"] = static_cast<double>(bytes) / 1024.0 / std::max(frames, 1);
    // Called before the browser stops, so the closing traffic is not in the extra counters.
    if (extraCounters)
        extraCounters(state, frames);
    browser.stop();
}

void UsbFramesThroughUmockdev(benchmark::State& state)
{
    sim::UsbTestbed bus;
    sim::EmulatedUsbCameraOptions options;
    sim::EmulatedUsbCamera camera(bus, options);
    // Plugged in before the browser starts, so the camera is already on the bus when the search
    // begins.
    camera.plug();
    auto queue = SerialQueue::create("bench.camera");
    UsbDeviceBrowser browser(queue, UsbDeviceBrowser::Options{});
    // These baselines are read before streamFrames, so unlike cpu_ms_per_frame the differences
    // include finding the camera and opening the session. Spread over 300 frames, 600 ioctls of
    // set-up would add 2 to ioctls_per_frame.
    const long long ioctlsBefore = camera.ioctls();
    const auto handlerBefore = camera.handlerCpu();
    const auto cameraBefore = camera.cameraCpu();
    streamFrames(state, browser, std::make_shared<FirstCamera>(), [&](benchmark::State& s, int frames) {
        s.counters["ioctls_per_frame"] = static_cast<double>(camera.ioctls() - ioctlsBefore) / std::max(frames, 1);
        // The handler's time without the camera's own (making the JPEG).
        s.counters["emulation_cpu_ms_per_frame"] =
            std::chrono::duration<double, std::milli>((camera.handlerCpu() - handlerBefore) -
                                                      (camera.cameraCpu() - cameraBefore))
                .count() /
            std::max(frames, 1);
        s.counters["camera_cpu_ms_per_frame"] =
            std::chrono::duration<double, std::milli>(camera.cameraCpu() - cameraBefore).count() / std::max(frames, 1);
    });
    // Waits for work already on the queue before the browser, the camera and the bus are
    // destroyed.
    queue->sync([] {});
}

void PtpIpFramesOnLoopback(benchmark::State& state)
{
    sim::SimCamera simCamera(sim::SimConfig{}, sim::SimScript{});
    std::string why;
    // Port 0 lets the system choose a free port. The number has to be read before the listener is
    // moved into the server.
    auto listener = TcpListener::listen("127.0.0.1", 0, why);
    const std::uint16_t port = listener->port();
    sim::SimServer server(simCamera, std::move(listener), nullptr);
    std::atomic<bool> stop{false};
    // The server blocks in run() on a thread of its own, because this thread is busy asking for
    // frames.
    std::thread serving([&] { server.run(stop); });
    auto queue = SerialQueue::create("bench.camera");
    PtpIpDeviceBrowser browser({*PtpIpEndpoint::parse("ptpip://127.0.0.1:" + std::to_string(port))}, queue,
                               PtpIpDeviceBrowser::Options{});
    streamFrames(state, browser, std::make_shared<FirstCamera>());
    // The flag ends run(), and the join must follow before the server and the simulated camera go
    // out of scope, since the thread uses both. Destroying a thread that was not joined would end
    // the program.
    stop = true;
    serving.join();
    queue->sync([] {});
}

// Real time is used because the work happens on other threads while this one waits, so its own CPU
// time would say little. The fixed 300 iterations give both links the same number of frames.
BENCHMARK(UsbFramesThroughUmockdev)->Unit(benchmark::kMillisecond)->Iterations(300)->UseRealTime();
BENCHMARK(PtpIpFramesOnLoopback)->Unit(benchmark::kMillisecond)->Iterations(300)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
