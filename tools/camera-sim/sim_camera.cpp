/*
 * Simulates the camera's side of PTP: handle takes one operation with its parameters and data and
 * returns a response code, optional data and events to send. A scripted answer comes first, then
 * the session check, then the operation itself, which reads or changes the properties and the
 * live-view state held in the object. Live-view requests end in liveViewFrame, which puts a header
 * in front of a JPEG that is either encoded on request or taken from a loop made beforehand. The
 * ms argument is the time the script's prohibition steps are measured against.
 */
#include "sim_camera.h"

#include "ptp/byte_buffer.h"
#include "ptp/device_info.h"
#include "ptp/ptp_codes.h"
#include "ptp/ptp_response_code.h"
#include "test_pattern.h"

#include <algorithm>
#include <thread>

namespace lumeport::sim {

namespace {

namespace Op = PTPOperationCode;
namespace Prop = PTPDevicePropertyCode;

// The answers the simulated camera gives, from the application's own table.
constexpr std::uint16_t kOK = rawValue(PTPResponseCode::PTPResponseCodeOK);
constexpr std::uint16_t kSessionNotOpen = rawValue(PTPResponseCode::PTPResponseCodeSessionNotOpen);
constexpr std::uint16_t kOperationNotSupported = rawValue(PTPResponseCode::PTPResponseCodeOperationNotSupported);
constexpr std::uint16_t kParameterNotSupported = rawValue(PTPResponseCode::PTPResponseCodeParameterNotSupported);
constexpr std::uint16_t kDevicePropNotSupported = rawValue(PTPResponseCode::PTPResponseCodeDevicePropNotSupported);
// Answers a write to one of the properties that report the camera's own status.
constexpr std::uint16_t kReadOnly = rawValue(PTPResponseCode::PTPResponseCodeStorageReadOnly);
constexpr std::uint16_t kDeviceBusy = rawValue(PTPResponseCode::PTPResponseCodeDeviceBusy);
constexpr std::uint16_t kInvalidDevicePropValue = rawValue(PTPResponseCode::PTPResponseCodeInvalidDevicePropValue);
constexpr std::uint16_t kSessionAlreadyOpen = rawValue(PTPResponseCode::PTPResponseCodeSessionAlreadyOpen);
constexpr std::uint16_t kInvalidStatus = rawValue(PTPResponseCode::PTPResponseCodeInvalidStatus);
constexpr std::uint16_t kNotLiveView = rawValue(PTPResponseCode::PTPResponseCodeNotLiveView);
constexpr std::uint16_t kDevicePropChanged = 0x4006;

// Header sizes in front of the JPEG of the two frame operations.
constexpr std::size_t kExtendedHeaderSize = 384;
constexpr std::size_t kPlainHeaderSize = 128;

// The braces pick the initializer-list constructor, so the result is one byte holding value; with
// parentheses, oneByte(5) would be five zero bytes.
std::vector<std::uint8_t> oneByte(std::uint8_t value) { return {value}; }

} // namespace

// overrideSeen_ is sized from the member script_, since the parameter has been moved from by then.
// This relies on script_ being declared before overrideSeen_ in the class. Each scripted response
// gets its own counter, starting at 0.
SimCamera::SimCamera(SimConfig config, SimScript script)
    : config_(std::move(config)), script_(std::move(script)), overrideSeen_(script_.responses.size(), 0) {
    if (config_.name.empty()) config_.name = config_.model;
}

// Only the session and live view start afresh. Image size, compression, application mode, the
// frame number and the counters of scripted responses carry over from one connection to the next.
void SimCamera::connectionStarted() {
    sessionOpen_ = false;
    liveViewOn_ = false;
    framesThisLiveView_ = 0;
}

// The operation and property lists here have to match the cases in handle and getProperty: one
// added there is not announced to the application until it is listed here too.
std::vector<std::uint8_t> SimCamera::deviceInfo() const {
    DeviceInfoFields fields;
    fields.standardVersion = 100;
    fields.vendorExtensionID = 0x0000000A;
    fields.vendorExtensionVersion = 100;
    fields.vendorExtensionDesc = "Corvane PTP Extensions";
    fields.functionalMode = 0;
    fields.operationSupported = {Op::GetDeviceInfo,      Op::OpenSession,          Op::CloseSession,
                                 Op::GetDevicePropValue, Op::SetDevicePropValue,   Op::DeviceReady,
                                 Op::StartLiveView,      Op::EndLiveView,          Op::GetLiveViewImage,
                                 Op::GetLiveViewImageEx, Op::ChangeApplicationMode};
    fields.eventSupported = {kDevicePropChanged};
    fields.devicePropertiesSupported = {Prop::RemoteLiveViewStatus,     Prop::LiveViewProhibitionCondition,
                                        Prop::LiveViewImageSize,        Prop::CameraLiveViewStatus,
                                        Prop::LiveViewImageCompression, Prop::ApplicationMode};
    fields.captureFormats = {0x3801};
    fields.imageFormats = {0x3801};
    fields.manufacture = config_.manufacturer;
    fields.model = config_.model;
    fields.deviceVersion = "V1.00";
    fields.serialNumber = config_.serial;
    return encodeDeviceInfo(fields);
}

// Finds the first scripted response that applies to this operation. An entry with a parameter
// matches only when the first parameter is equal; one without matches any. Entries are tried in
// script order, and an entry that has used up its times lets later ones have their turn.
std::optional<std::uint16_t> SimCamera::scriptedCode(std::uint16_t code, const std::vector<std::uint32_t>& parameters) {
    for (std::size_t i = 0; i < script_.responses.size(); ++i) {
        const auto& entry = script_.responses[i];
        if (entry.operation != code) continue;
        if (entry.parameter && (parameters.empty() || parameters[0] != *entry.parameter)) continue;
        // Every match counts, even a skipped one. With skip 1 and times 2, the match seen as 0
        // passes through, 1 and 2 get the scripted code, and from 3 on the camera answers
        // normally. An entry behind one that answers is not counted for that request.
        const int seen = overrideSeen_[i]++;
        if (seen < entry.skip) continue;
        if (entry.times && seen - entry.skip >= *entry.times) continue;
        return entry.code;
    }
    return std::nullopt;
}

SimAnswer SimCamera::handle(std::uint16_t code, const std::vector<std::uint32_t>& parameters,
                            const std::optional<std::vector<std::uint8_t>>& dataOut, std::int64_t ms) {
    // A scripted code replaces the operation altogether, so no state changes: a scripted OK for
    // StartLiveView still leaves live view off, and a scripted answer to OpenSession opens no
    // session.
    if (auto scripted = scriptedCode(code, parameters)) return SimAnswer{*scripted, {}, std::nullopt, {}};

    // Device info is answered before the session check, so an application can identify the camera
    // before it opens a session.
    if (code == Op::GetDeviceInfo) return SimAnswer{kOK, {}, deviceInfo(), {}};
    if (code == Op::OpenSession) {
        if (sessionOpen_) return SimAnswer{kSessionAlreadyOpen, {}, std::nullopt, {}};
        // Session number 0 is refused, as PTP reserves it for operations outside a session.
        if (parameters.empty() || parameters[0] == 0) return SimAnswer{kParameterNotSupported, {}, std::nullopt, {}};
        sessionOpen_ = true;
        return SimAnswer{kOK, {}, std::nullopt, {}};
    }
    // Everything below needs an open session; even an unknown operation gets this answer first
    // when there is none.
    if (!sessionOpen_) return SimAnswer{kSessionNotOpen, {}, std::nullopt, {}};

    switch (code) {
        case Op::CloseSession:
            sessionOpen_ = false;
            liveViewOn_ = false;
            return SimAnswer{kOK, {}, std::nullopt, {}};
        case Op::GetDevicePropValue:
            if (parameters.empty()) return SimAnswer{kParameterNotSupported, {}, std::nullopt, {}};
            return getProperty(parameters[0], ms);
        case Op::SetDevicePropValue:
            if (parameters.empty()) return SimAnswer{kParameterNotSupported, {}, std::nullopt, {}};
            return setProperty(parameters[0], dataOut);
        case Op::ChangeApplicationMode:
            // Any nonzero first parameter means mode 1, and a missing one means 0. Unlike a write
            // to the ApplicationMode property, this route queues no change event.
            applicationMode_ = !parameters.empty() && parameters[0] != 0 ? 1 : 0;
            return SimAnswer{kOK, {}, std::nullopt, {}};
        case Op::StartLiveView:
            if (script_.prohibitionAt(ms) != 0) return SimAnswer{kInvalidStatus, {}, std::nullopt, {}};
            liveViewOn_ = true;
            framesThisLiveView_ = 0;
            // Each successful start loads the busy count again: with device_ready_busy 3, the next
            // three DeviceReady calls get busy and the fourth gets OK.
            deviceReadyBusyLeft_ = script_.deviceReadyBusy;
            return SimAnswer{kOK, {}, std::nullopt, {}};
        case Op::EndLiveView: liveViewOn_ = false; return SimAnswer{kOK, {}, std::nullopt, {}};
        case Op::DeviceReady:
            if (deviceReadyBusyLeft_ > 0) {
                --deviceReadyBusyLeft_;
                return SimAnswer{kDeviceBusy, {}, std::nullopt, {}};
            }
            return SimAnswer{kOK, {}, std::nullopt, {}};
        case Op::GetLiveViewImageEx: return liveViewFrame(true, ms);
        case Op::GetLiveViewImage: return liveViewFrame(false, ms);
        default: return SimAnswer{kOperationNotSupported, {}, std::nullopt, {}};
    }
}

// The prohibition condition is a 32-bit little-endian value; the others are single bytes.
// RemoteLiveViewStatus follows liveViewOn_, while CameraLiveViewStatus is whatever the script
// says, whether live view runs or not.
SimAnswer SimCamera::getProperty(std::uint32_t property, std::int64_t ms) {
    switch (property) {
        case Prop::RemoteLiveViewStatus: return SimAnswer{kOK, {}, oneByte(liveViewOn_ ? 1 : 0), {}};
        case Prop::CameraLiveViewStatus: return SimAnswer{kOK, {}, oneByte(script_.cameraLiveViewStatus), {}};
        case Prop::LiveViewProhibitionCondition: {
            ByteBuffer value;
            appendLittleEndian<std::uint32_t>(value, script_.prohibitionAt(ms));
            return SimAnswer{kOK, {}, std::move(value), {}};
        }
        case Prop::LiveViewImageSize: return SimAnswer{kOK, {}, oneByte(imageSize_), {}};
        case Prop::LiveViewImageCompression: return SimAnswer{kOK, {}, oneByte(compression_), {}};
        case Prop::ApplicationMode: return SimAnswer{kOK, {}, oneByte(applicationMode_), {}};
        default: return SimAnswer{kDevicePropNotSupported, {}, std::nullopt, {}};
    }
}

// Picks the member to write first and checks the data afterwards, so an unknown or read-only
// property is reported as such even when its data is missing or has the wrong length.
SimAnswer SimCamera::setProperty(std::uint32_t property, const std::optional<std::vector<std::uint8_t>>& dataOut) {
    std::uint8_t* target = nullptr;
    switch (property) {
        case Prop::LiveViewImageSize: target = &imageSize_; break;
        case Prop::LiveViewImageCompression: target = &compression_; break;
        case Prop::ApplicationMode: target = &applicationMode_; break;
        case Prop::RemoteLiveViewStatus:
        case Prop::CameraLiveViewStatus:
        case Prop::LiveViewProhibitionCondition: return SimAnswer{kReadOnly, {}, std::nullopt, {}};
        default: return SimAnswer{kDevicePropNotSupported, {}, std::nullopt, {}};
    }
    if (!dataOut || dataOut->size() != 1) return SimAnswer{kInvalidDevicePropValue, {}, std::nullopt, {}};
    const std::uint8_t value = (*dataOut)[0];
    // liveViewFrame knows two sizes: 0x02 gives 640 x 480 and 0x03 gives 1024 x 768. Compression,
    // in contrast, takes any byte.
    if (property == Prop::LiveViewImageSize && value != 0x02 && value != 0x03)
        return SimAnswer{kInvalidDevicePropValue, {}, std::nullopt, {}};
    if (property == Prop::ApplicationMode && value > 1) return SimAnswer{kInvalidDevicePropValue, {}, std::nullopt, {}};
    *target = value;
    // The event names the property but not its new value, and it is queued even when the value
    // written equals the old one.
    return SimAnswer{kOK, {}, std::nullopt, {SimEvent{kDevicePropChanged, {property}}}};
}

// Rewrites the baseline frame header of the JPEG to declare another size;
// the scan data stays that of the real picture.
void SimCamera::declareSize(std::vector<std::uint8_t>& jpeg, int width, int height) {
    // Starts behind the two-byte start marker and changes the first FF C0 only. After the marker
    // come two length bytes and one precision byte, so height sits at offset 5 and width at 7,
    // high byte first: 16000 is written as 3E 80. The loop bound keeps offset 8 inside the data.
    for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height & 0xFF);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width & 0xFF);
            return;
        }
    }
}

// Returns a reference into loopedPictures_, valid until the loop is made again for another set
// size. The set width is enough as a key: each set width has one height, and the outer size is
// either fixed by the configuration or equal to the set size.
const std::vector<std::uint8_t>& SimCamera::loopedPicture(int width, int height, int viewWidth, int viewHeight) {
    if (loopViewWidth_ != viewWidth || loopedPictures_.empty()) {
        // One encoder per core: the loop is ready in a fraction of a second.
        loopedPictures_.assign(kPictureLoopLength, {});
        // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of
        // one worker.
        const unsigned workers = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
        std::vector<std::thread> threads;
        for (unsigned worker = 0; worker < workers; ++worker) {
            threads.emplace_back([&, worker] {
                // Workers take every workers-th picture: with 8, worker 3 makes 3, 11, 19 and so
                // on up to 115. The vector already has its full length and no two threads share a
                // slot, so no lock is needed.
                for (std::uint64_t n = worker; n < kPictureLoopLength; n += workers)
                    loopedPictures_[n] = width == viewWidth && height == viewHeight
                                             ? TestPattern::jpeg(width, height, n)
                                             : TestPattern::framedJpeg(width, height, viewWidth, viewHeight, n);
            });
        }
        // The captured references and the returned picture both depend on all workers being done
        // here.
        for (auto& thread : threads) thread.join();
        loopViewWidth_ = viewWidth;
    }
    return loopedPictures_[frame_ % kPictureLoopLength];
}

SimAnswer SimCamera::liveViewFrame(bool extended, std::int64_t ms) {
    // A prohibition turns live view off for good: when it is lifted, the application still has to
    // send StartLiveView again.
    if (liveViewOn_ && script_.prohibitionAt(ms) != 0) liveViewOn_ = false;
    // Only frames really served are counted. With a limit of 5, counts 0 to 4 get a picture and
    // the sixth request is told that live view is off.
    if (liveViewOn_ && script_.dropLiveViewAfterFrames &&
        framesThisLiveView_ >= static_cast<std::uint64_t>(*script_.dropLiveViewAfterFrames))
        liveViewOn_ = false;
    if (!liveViewOn_) return SimAnswer{kNotLiveView, {}, std::nullopt, {}};
    const bool xga = imageSize_ == 0x03;
    const int viewWidth = xga ? 1024 : 640;
    const int viewHeight = xga ? 768 : 480;
    const bool framed = config_.pictureWidth > 0;
    const int width = framed ? config_.pictureWidth : viewWidth;
    const int height = framed ? config_.pictureHeight : viewHeight;
    if (config_.frameRate > 0) {
        // The clock runs from the construction of the camera, not from StartLiveView. At 30
        // pictures a second, 2.5 seconds give frame 75, and requests that come faster than that
        // see the same number again.
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - firstFrameAt_).count();
        frame_ = static_cast<std::uint64_t>(seconds * config_.frameRate);
    }
    // A declared size that the scan does not have is written into a
    // picture of its own.
    const bool looped = (framed || config_.readyPictures) && !script_.bombFrames;
    // Encodes again only when the number or width has changed, so a repeated frame at a fixed rate
    // is reused. The width check catches a new image size set before the next frame is due.
    if (!looped && (encodedFrame_ != frame_ || encodedWidth_ != width || encodedJpeg_.empty())) {
        encodedJpeg_ = TestPattern::jpeg(width, height, frame_);
        if (script_.bombFrames) declareSize(encodedJpeg_, 16000, 16000);
        encodedFrame_ = frame_;
        encodedWidth_ = width;
    }
    const std::vector<std::uint8_t>& jpeg = looped ? loopedPicture(width, height, viewWidth, viewHeight) : encodedJpeg_;
    // The header holds the frame number and the picture size; it contains
    // the JPEG start marker only when the script asks for a stray one.
    std::vector<std::uint8_t> data(extended ? kExtendedHeaderSize : kPlainHeaderSize, 0);
    // Seven bits a byte keep FF out of the header, so no marker can appear by accident: frame 200,
    // 0xC8, is stored as 0x48.
    for (int i = 0; i < 8; ++i)
        data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((frame_ >> (8 * i)) & 0x7F);
    // Sizes are split into seven-bit halves for the same reason: a height of 480 becomes 96 and 3,
    // as 3 * 128 + 96 is 480.
    data[8] = static_cast<std::uint8_t>(width & 0x7F);
    data[9] = static_cast<std::uint8_t>(width >> 7);
    data[10] = static_cast<std::uint8_t>(height & 0x7F);
    data[11] = static_cast<std::uint8_t>(height >> 7);
    if (script_.strayJpegStart) {
        // Vendor bytes that happen to read FF D8, once followed by a marker.
        const std::uint8_t stray[] = {0xFF, 0xD8, 0x00, 0x40, 0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x02};
        // Bytes 16 to 25 lie behind the number and size fields and fit in both header lengths.
        std::copy(std::begin(stray), std::end(stray), data.begin() + 16);
    }
    data.insert(data.end(), jpeg.begin(), jpeg.end());
    // Must be the counter painted on the picture: frame 125 of a loop of 120 shows 5.
    servedFrame_ = looped ? frame_ % kPictureLoopLength : frame_;
    // Without a fixed rate, the request itself moves the camera on to the next picture.
    if (config_.frameRate <= 0) ++frame_;
    ++framesThisLiveView_;
    return SimAnswer{kOK, {}, std::move(data), {}};
}

} // namespace lumeport::sim
