#pragma once

#include "camera/camera_strategy.h"
#include "camera/camera_strategy_factory.h"
#include "camera/corvane_camera_model.h"
#include "common/dispatch_queue.h"
#include "common/manual_queue.h"
#include "display/decoded_image.h"
#include "support/fake_request_delegate.h"

#include <memory>
#include <string>
#include <vector>

namespace lumeport::testing {

// A strategy of one model wired to a fake camera, with a manual serial queue
// in place of the process-wide one.
class CameraHarness {
public:
    explicit CameraHarness(CorvaneCameraModel model);
    ~CameraHarness();

    std::string stateName() const { return std::string(strategy->liveViewState()->stateName()); }

    // Ticks, then answers every waiting command like a camera that accepts
    // everything, until no command is left waiting. Remote live view is
    // reported off unless asked otherwise.
    void tickAndAnswerAgreeably(bool remoteLiveViewOn = false);
    // setup() and ticks with agreeable answers until the machine is viewing,
    // then one more tick for the first frame, answered with an 8x6 green
    // image. Returns the state names seen, in order.
    std::vector<std::string> runToFirstFrame();
    // Like runToFirstFrame, but the first frame request is left unanswered.
    // Returns the number of commands sent: the frame request is the last.
    std::size_t runToViewing();

    // Answers the oldest waiting command like an agreeable camera.
    void answerAgreeably(bool remoteLiveViewOn = false);

    std::vector<std::string> reachViewing();

    std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>("serial");
    std::shared_ptr<FakeRequestDelegate> camera = std::make_shared<FakeRequestDelegate>();
    std::shared_ptr<CameraStrategy> strategy;
};

// A small solid image: easy to find again in a display buffer.
std::shared_ptr<const DecodedImage> solidImage(int width, int height, std::uint32_t argb);

// The family prefix of a model's state classes ("U940", "YMount2ndGen").
std::string familyPrefix(CorvaneCameraModel model);

} // namespace lumeport::testing
