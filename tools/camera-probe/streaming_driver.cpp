#include "streaming_driver.h"

#include <thread>

namespace lumeport::probe {

std::shared_ptr<StreamingDriver> StreamingDriver::create(std::shared_ptr<PTPDeviceController> controller,
                                                         DispatchQueue& queue, ChangeListener onChange) {
    std::shared_ptr<StreamingDriver> driver(new StreamingDriver(std::move(controller), queue, std::move(onChange)));
    std::weak_ptr<StreamingDriver> weakDriver = driver;
    driver->timer_ = queue.makeTimer(std::chrono::nanoseconds(0), kFrameInterval, [weakDriver] {
        if (auto self = weakDriver.lock()) self->tick();
    });
    return driver;
}

StreamingDriver::StreamingDriver(std::shared_ptr<PTPDeviceController> controller, DispatchQueue& queue,
                                 ChangeListener onChange)
    : controller_(std::move(controller)), queue_(queue), onChange_(std::move(onChange)) {}

StreamingDriver::~StreamingDriver() { timer_->cancel(); }

void StreamingDriver::start() {
    controller_->streamResume();
    timer_->resume();
}

void StreamingDriver::stop() {
    timer_->cancel();
    // A tick that was already running when the timer was cancelled ends
    // before this empty block runs.
    queue_.sync([] {});
}

bool StreamingDriver::suspend(std::chrono::milliseconds limit) {
    stop();
    controller_->streamSuspend();
    const auto end = std::chrono::steady_clock::now() + limit;
    while (controller_->hasConnected()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

StreamingDriver::Snapshot StreamingDriver::latest() const {
    std::lock_guard lock(mutex_);
    return latest_;
}

std::vector<StreamingDriver::Snapshot> StreamingDriver::changes() const {
    std::lock_guard lock(mutex_);
    return changes_;
}

void StreamingDriver::tick() {
    controller_->execute();
    // The controller's pixelBuffer is its current strategy's; taking both
    // the frame and the state name from one strategy keeps them together
    // when the camera goes away between the two reads.
    const auto strategy = controller_->cameraContext();
    Snapshot now;
    now.pixelBuffer = strategy->pixelBuffer();
    now.stateName = std::string(strategy->liveViewState()->stateName());
    now.hasConnected = controller_->hasConnected();
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        now.tick = latest_.tick + 1;
        changed = changes_.empty() || now.stateName != latest_.stateName || now.hasConnected != latest_.hasConnected;
        latest_ = now;
        if (changed) changes_.push_back(now);
    }
    if (changed && onChange_) onChange_(now);
}

} // namespace lumeport::probe
