#include "camera/model_camera_strategy.h"

#include "common/dispatch_queue.h"
#include "common/log.h"

#include <string>

namespace lumeport {

ModelCameraStrategy::ModelCameraStrategy(std::shared_ptr<LiveViewState> initialState)
    : liveViewState_(std::move(initialState)) {}

void ModelCameraStrategy::setState(std::shared_ptr<LiveViewState> liveViewState) {
    if (!liveViewState) return;
    Log::info("ChangeState: " + std::string(liveViewState->stateName()));
    // The delegate is set before the state is published: execute() may run on
    // the stream worker without the queue, and a state it saw without a
    // delegate would clear its request flag and never send.
    liveViewState->setDelegate(std::static_pointer_cast<PTPRequestDelegate>(self()));
    std::shared_ptr<LiveViewState> previous;
    auto exchange = [&] { previous = liveViewState_.exchange(std::move(liveViewState)); };
    DispatchQueue& queue = serialDispatchQueue();
    // A block on the queue waiting for itself would never end; there the
    // exchange is already serialised with the frames.
    if (queue.isCurrent()) {
        exchange();
    } else {
        queue.sync(exchange);
    }
}

void ModelCameraStrategy::setup() { liveViewState()->setup(self()); }

void ModelCameraStrategy::suspend(Completion completion) {
    liveViewState()->suspend(self(), [completion = std::move(completion)] {
        if (completion) completion();
    });
}

void ModelCameraStrategy::execute() { liveViewState()->execute(self()); }

void ModelCameraStrategy::ptpEvent(const PTPEvent& event) { liveViewState()->ptpEvent(event); }

void ModelCameraStrategy::ptpRequest(PTPCommandPtr command, PTPRequestCompletion completion) {
    if (auto controller = delegate()) controller->ptpRequest(std::move(command), std::move(completion));
}

void ModelCameraStrategy::liveFrameArrived(PixelSize pictureSize) {
    if (auto controller = delegate()) controller->liveFrameArrived(pictureSize);
}

} // namespace lumeport
