/*
 * Carries a camera strategy through its states by hand: commands it sends wait in the fake camera
 * until answerAgreeably answers the oldest, and execute() supplies the ticks. The longer helpers
 * alternate the two until nothing is waiting or the viewing state is reached.
 */
#include "camera_harness.h"

#include "ptp/live_view_image.h"
#include "ptp/live_view_prohibition_condition.h"
#include "ptp/live_view_status.h"

#include <stdexcept>

namespace lumeport::testing {

CameraHarness::CameraHarness(CorvaneCameraModel model) {
    setSerialDispatchQueue(queue);
    strategy = CameraStrategyCreator().create(model);
    strategy->setDelegate(camera);
}

// The queue setting is process-wide and is cleared rather than restored, so two harnesses must not
// be alive at once.
CameraHarness::~CameraHarness() { setSerialDispatchQueue(nullptr); }

// The name of the command selects the type of the data; commands not listed get OK without data.
// At least one command must be waiting.
void CameraHarness::answerAgreeably(bool remoteLiveViewOn) {
    const auto index = camera->oldestPending();
    if (!index) throw std::logic_error("no command is waiting for an answer");
    const std::string& name = camera->request(*index).name;
    PTPReceiveDataPtr data;
    if (name == "CheckRemoteLiveViewStatus") data = std::make_shared<RemoteLiveViewStatus>(remoteLiveViewOn);
    if (name == "CheckCameraLiveViewStatus") data = std::make_shared<CameraLiveViewStatus>(true);
    if (name == "CheckLiveViewProhibitionCondition") {
        data = std::make_shared<LiveViewProhibitionCondition>(LiveViewProhibitionConditionOptions());
    }
    if (name == "GetLiveViewImage") data = std::make_shared<LiveViewImage>(solidImage(8, 6, 0xFF00FF00));
    if (name == "GetLiveViewImageEx") data = std::make_shared<LiveViewImageEx>(solidImage(8, 6, 0xFF00FF00));
    camera->answerRequest(*index, PTPResponseCode::PTPResponseCodeOK, data);
}

void CameraHarness::tickAndAnswerAgreeably(bool remoteLiveViewOn) {
    strategy->execute();
    while (camera->pendingCount() > 0) answerAgreeably(remoteLiveViewOn);
}

std::vector<std::string> CameraHarness::reachViewing() {
    std::vector<std::string> states{stateName()};
    strategy->setup();
    for (int tick = 0; tick < 20; ++tick) {
        while (camera->pendingCount() > 0) {
            answerAgreeably();
            if (stateName() != states.back()) states.push_back(stateName());
        }
        // Checked only when no command is waiting, so callers start with no request open and send
        // the first frame request with their own tick.
        if (stateName().ends_with("LiveViewing")) return states;
        strategy->execute();
    }
    // The limit turns a machine that stalls between ticks into a failure.
    throw std::logic_error("not viewing after 20 ticks");
}

std::vector<std::string> CameraHarness::runToFirstFrame() {
    auto states = reachViewing();
    strategy->execute();
    answerAgreeably();
    return states;
}

std::size_t CameraHarness::runToViewing() {
    reachViewing();
    strategy->execute();
    // The count minus one is the index of the open frame request.
    return camera->requests().size();
}

// Bytes are stored from the highest down: 0xFF00FF00 becomes FF 00 FF 00, and 8x6 pixels give 192
// bytes.
std::shared_ptr<const DecodedImage> solidImage(int width, int height, std::uint32_t argb) {
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < width * height; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(argb >> 24));
        bytes.push_back(static_cast<std::uint8_t>(argb >> 16));
        bytes.push_back(static_cast<std::uint8_t>(argb >> 8));
        bytes.push_back(static_cast<std::uint8_t>(argb));
    }
    return std::make_shared<const DecodedImage>(width, height, std::move(bytes));
}

std::string familyPrefix(CorvaneCameraModel model) {
    return std::string(liveViewFamilySettings(cameraFamily(model)).prefix);
}

} // namespace lumeport::testing
