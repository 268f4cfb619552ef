/*
 * Attaches a V4L2 output to the source stream, retrying on a run-loop timer until one can be
 * opened. The first attempt is made in the constructor, so no timer exists if it succeeds.
 */
#include "extension/v4l2_device_attachment.h"

#include "common/log.h"
#include "common/lp_const.h"

namespace lumeport {

V4l2DeviceAttachment::V4l2DeviceAttachment(RunLoop& loop, std::shared_ptr<VirtualCameraHost> host,
                                           std::string sourceStreamID, Open open)
    : loop_(loop), host_(std::move(host)), sourceStreamID_(std::move(sourceStreamID)), open_(std::move(open)) {
    if (tryAttach()) return;
    retryTimer_ = loop_.addTimer(kRetryInterval, true, [this] {
        // True means that no further attempt is needed, which covers both an attached device and a
        // host that refused it.
        if (tryAttach() && retryTimer_) {
            loop_.cancelTimer(*retryTimer_);
            retryTimer_.reset();
        }
    });
}

V4l2DeviceAttachment::~V4l2DeviceAttachment() {
    // The timer's callback captures a plain this, so it must not outlive the object.
    if (retryTimer_) loop_.cancelTimer(*retryTimer_);
}

bool V4l2DeviceAttachment::tryAttach() {
    V4l2DeviceOpening opening = open_();
    if (!opening.output) {
        // Said once per reason: the retry runs every few seconds.
        if (opening.error != lastError_) {
            lastError_ = opening.error;
            Log::info("no V4L2 camera device (" + opening.error +
                        "): programs that read only /dev/video* do not see the camera; "
                        "`corvane-lumeport --status` tells how to add it");
        }
        return false;
    }
    if (!host_->addReaderReportingOutput(sourceStreamID_, opening.output)) {
        lastError_ = "the camera takes no V4L2 output";
        Log::error(lastError_);
        opening.output->stopWatching();
        return true; // nothing a retry would change
    }
    output_ = std::move(opening.output);
    // The path is published only after the host has accepted the output, so clients are not told
    // of a device without a feed.
    host_->notifyStreamPropertiesChanged(sourceStreamID_, {{std::string(customV4l2DeviceProperty), opening.devicePath}});
    Log::info("V4L2 camera device " + opening.devicePath + " attached");
    return true;
}

} // namespace lumeport
