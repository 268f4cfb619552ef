/*
 * Builds the camera side of the program for a test and takes it down again. SetUp prepares a
 * directory and two queues; then start() or startUsb() puts a simulated camera in place and stacks
 * browser, connection manager, device controller and streaming driver on it. Tests follow the
 * result by polling the driver's snapshots and the operation log, which both ways of starting
 * write to the same file name. TearDown releases the stack from the driver downwards, and the
 * camera goes only after the connection to it.
 */
#include "camera_side_test.h"

#include "common/dispatch_queue.h"
#include "platform/procfs/proc_applications.h"
#include "platform/ptpip/ptpip_device_browser.h"
#include "platform/usb/usb_device_browser.h"

#include <fstream>
#include <thread>
#include <unistd.h>

namespace lumeport::testing {

void CameraSideTest::SetUp()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "-" + info->name();
    // Names of parameterised tests contain slashes, which would turn the one directory into nested
    // ones.
    std::replace(name.begin(), name.end(), '/', '-');
    directory = std::filesystem::temp_directory_path() / ("lumeport-camera-side-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::create_directories(directory);
    // Has to be set before start() or startUsb(), which hand this queue to the driver.
    setSerialDispatchQueue(SerialQueue::create("com.corvane.lumeport.tests"));
    callbackQueue = SerialQueue::create("com.corvane.lumeport.tests.camera");
}

void CameraSideTest::TearDown()
{
    // The driver is null if a test never started the camera side or the simulator failed to start.
    if (driver)
        driver->stop();
    driver.reset();
    controller.reset();
    // Dropping the manager stops the browser and with it the connection.
    manager.reset();
    // The stopped browser's last reports still hold cameras, and a camera
    // holds the callback queue: let them run out while the queue is ours,
    // so that it is not released from its own thread.
    callbackQueue->sync([] {});
    // Work that was queued while the first pass waited lies behind it; this pass waits for that
    // too.
    callbackQueue->sync([] {});
    callbackQueue.reset();
    sim.reset();
    // The emulated camera was built on the bus and writes to the log, so it goes before both.
    usbCamera.reset();
    usbBus.reset();
    if (usbLog)
        std::fclose(usbLog);
    usbLog = nullptr;
    setSerialDispatchQueue(nullptr);
    std::filesystem::remove_all(directory);
}

void CameraSideTest::start(const std::vector<std::string>& simArguments, const std::string& script,
                           std::chrono::milliseconds reconnectInterval)
{
    std::ofstream(directory / "script.json") << script;
    std::vector<std::string> arguments = simArguments;
    arguments.insert(arguments.end(), {"--script", (directory / "script.json").string(), "--log",
                                       (directory / "operations.jsonl").string()});
    auto started = CameraSimProcess::start(LUMEPORT_CAMERA_SIM_PATH, arguments);
    ASSERT_TRUE(started.has_value()) << "the camera simulator did not start";
    sim.emplace(std::move(*started));

    // The simulator must be running by now, because its endpoint is what the browser is given.
    PtpIpDeviceBrowser::Options options;
    options.reconnectInterval = reconnectInterval;
    auto browser = std::make_shared<PtpIpDeviceBrowser>(std::vector{*PtpIpEndpoint::parse(sim->endpoint())},
                                                        callbackQueue, options);
    manager = PTPCameraConnectionManager::create({browser}, std::make_shared<ProcApplications>());
    controller = PTPDeviceController::create(manager);
    driver = probe::StreamingDriver::create(controller, serialDispatchQueue());
    driver->start();
}

void CameraSideTest::startUsb(const std::vector<std::string>& simArguments, const std::string& script,
                              const std::function<void(sim::EmulatedUsbCameraOptions&)>& adjust,
                              std::chrono::milliseconds transactionTimeout)
{
    sim::EmulatedUsbCameraOptions options;
    // Reads the arguments as pairs and ignores unknown options: {"--model", "Z 7", "--name",
    // "CORVANE Z 7"} sets the model and a different product string.
    for (std::size_t i = 0; i + 1 < simArguments.size(); i += 2) {
        if (simArguments[i] == "--model")
            options.config.model = simArguments[i + 1];
        else if (simArguments[i] == "--name")
            options.identity.product = simArguments[i + 1];
    }
    // Without "--name" the product string equals the model, so {"--model", "U8"} sets both to
    // "U8".
    if (std::find(simArguments.begin(), simArguments.end(), "--name") == simArguments.end())
        options.identity.product = options.config.model;
    options.script = sim::SimScript::parse(script);
    usbLog = std::fopen((directory / "operations.jsonl").c_str(), "a");
    options.log = usbLog;
    // Runs last, so a test can override anything set above before the camera is built from the
    // options.
    if (adjust)
        adjust(options);
    usbBus = std::make_unique<sim::UsbTestbed>();
    usbCamera = std::make_unique<sim::EmulatedUsbCamera>(*usbBus, options);
    usbCamera->plug();

    UsbDeviceBrowser::Options browserOptions;
    browserOptions.transactionTimeout = transactionTimeout;
    auto browser = std::make_shared<UsbDeviceBrowser>(callbackQueue, browserOptions);
    manager = PTPCameraConnectionManager::create({browser}, std::make_shared<ProcApplications>());
    controller = PTPDeviceController::create(manager);
    driver = probe::StreamingDriver::create(controller, serialDispatchQueue());
    driver->start();
}

// The condition is tested before the clock, so it runs at least once, and once more after the last
// sleep.
bool CameraSideTest::waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool CameraSideTest::waitForState(const std::string& stateName,
                                  const std::function<bool(const PixelBufferRef&)>& frameCheck)
{
    // Only ticks that began after this call count: the latest snapshot may
    // be older than what the caller has just seen happen.
    const std::uint64_t first = latest().tick + 2;
    return waitFor([&] {
        // One copy is examined, so that tick, state and frame belong together.
        const Snapshot now = latest();
        return now.tick >= first && now.stateName == stateName && (!frameCheck || frameCheck(now.pixelBuffer));
    });
}

std::vector<SimOperation> CameraSideTest::simLog() const { return readSimOperationLog(directory / "operations.jsonl"); }

// Asks the controller rather than a snapshot, so it can be used after the driver has been
// suspended.
std::string CameraSideTest::currentStateName() const
{
    return std::string(controller->cameraContext()->liveViewState()->stateName());
}

} // namespace lumeport::testing
