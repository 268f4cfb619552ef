/*
 * Turns a family's settings into new command objects and reads frame answers by the same settings.
 * Each choice tests one enumerator, and any other value gets the command on the last line.
 */
#include "camera/live_view_family.h"

#include "ptp/live_view_image.h"
#include "ptp/ptp_commands.h"

namespace lumeport {

PTPCommandPtr LiveViewFamily::applicationModeCommand(bool isOn) const {
    if (applicationMode == ApplicationModeCommand::changeOperation)
        return std::make_shared<ChangeApplicationMode>(isOn);
    return std::make_shared<SetApplicationMode>(isOn);
}

PTPCommandPtr LiveViewFamily::liveImageSizeCommand() const {
    if (liveImageSize == LiveImageSize::vga) return std::make_shared<SetLiveImageSizeVGA>();
    return std::make_shared<SetLiveImageSizeXGA>();
}

PTPCommandPtr LiveViewFamily::startLiveViewCommand() const {
    if (startCommand == StartCommand::startWithFineCompression)
        return std::make_shared<StartLiveViewWithSetCompressionFINE>();
    return std::make_shared<StartLiveView>();
}

PTPCommandPtr LiveViewFamily::frameRequestCommand() const {
    if (frameCommand == FrameCommand::liveViewImageEx) return std::make_shared<GetLiveViewImageEx>();
    return std::make_shared<GetLiveViewImage>();
}

// Callers must test the optional before the pointer inside it. The response code is not checked
// here.
std::optional<std::shared_ptr<const DecodedImage>> LiveViewFamily::frameImage(const PTPAnswer& answer) const {
    if (frameCommand == FrameCommand::liveViewImageEx) {
        // A null image still gives an optional that holds a value, since the dataset itself was
        // found.
        if (auto frame = answer.find<LiveViewImageEx>()) return frame->image();
    } else {
        if (auto frame = answer.find<LiveViewImage>()) return frame->image();
    }
    // A dataset of the other frame kind also ends here, so this choice must match
    // frameRequestCommand().
    return std::nullopt;
}

} // namespace lumeport
