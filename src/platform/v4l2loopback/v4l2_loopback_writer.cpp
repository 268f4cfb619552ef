/*
 * Sets up a loopback device for output once, then streams converted frames through buffers mapped
 * from the driver. open() and start() lead to negotiate(), which ends with the stream running or
 * with a text saying why not. After that writeFrame() takes a free buffer, converts into it and
 * queues it, with the queued flag marking the buffers the driver holds. Reader counts travel
 * separately, as driver events that takeReaderCount() drains.
 */
#include "platform/v4l2loopback/v4l2_loopback_writer.h"

#include "common/lp_const.h"
#include "platform/v4l2loopback/kernel_v4l2_device.h"
#include "platform/v4l2loopback/loopback_events.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>

namespace lumeport {

namespace {

// The buffers asked for: the driver answers with as many as it has (two
// unless the module was loaded with more), never more than asked.
constexpr std::uint32_t kRequestedBuffers = 2;

// Reads the code from its lowest byte up: 0x56595559 gives 59 55 59 56, which is "YUYV". Bytes
// outside printable ASCII become "?", so an odd answer from the driver cannot garble the message.
std::string fourccText(std::uint32_t fourcc) {
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = static_cast<char>((fourcc >> shift) & 0xff);
        text += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return text;
}

// A fixed-size, NUL-padded name field of the driver's answer.
std::string_view fieldText(const __u8* field, std::size_t size) {
    const char* text = reinterpret_cast<const char*>(field);
    // strnlen stops at the field's size when the name fills it without a NUL. The view points into
    // the caller's struct and must not outlive it.
    return {text, ::strnlen(text, size)};
}

} // namespace

V4l2WriterOpening V4l2LoopbackWriter::open(const std::filesystem::path& node, std::string_view cardName) {
    std::string error;
    std::unique_ptr<KernelV4l2Device> device = KernelV4l2Device::open(node, error);
    if (!device) return {nullptr, error};
    return start(std::move(device), node.string(), cardName);
}

V4l2WriterOpening V4l2LoopbackWriter::start(std::unique_ptr<V4l2DeviceIo> device, std::string deviceName,
                                            std::string_view cardName) {
    // The writer exists before it negotiates, so a refusal halfway destroys it and its destructor
    // unmaps the buffers mapped so far.
    std::shared_ptr<V4l2LoopbackWriter> writer(new V4l2LoopbackWriter(std::move(device), std::move(deviceName)));
    if (std::optional<std::string> error = writer->negotiate(cardName)) return {nullptr, *error};
    return {writer, {}};
}

V4l2LoopbackWriter::V4l2LoopbackWriter(std::unique_ptr<V4l2DeviceIo> device, std::string deviceName)
    : device_(std::move(device)), deviceName_(std::move(deviceName)) {}

// The stream is stopped before the buffers are unmapped, so the driver has let go of them by then.
// Both steps need device_, which is destroyed only after this body.
V4l2LoopbackWriter::~V4l2LoopbackWriter() {
    if (streaming_) {
        int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        device_->control(VIDIOC_STREAMOFF, &type);
    }
    for (Buffer& buffer : buffers_) device_->unmap(buffer.memory);
}

std::string V4l2LoopbackWriter::failure(std::string_view what, int error) const {
    if (error == EBUSY)
        return deviceName_ + " is busy: another program writes to it (" + std::string(what) + ": " +
               std::strerror(error) + ")";
    return deviceName_ + ": " + std::string(what) + " failed: " + std::strerror(error);
}

// The order is fixed by what each step needs: the format decides the frame size that mapBuffers()
// checks buffers against, and buffers must exist before streaming starts. A refused rate other
// than EBUSY and a refused event subscription are tolerated; the other failures end the
// negotiation.
std::optional<std::string> V4l2LoopbackWriter::negotiate(std::string_view cardName) {
    if (auto error = checkCapabilities(cardName)) return error;
    if (auto error = setFormat()) return error;

    v4l2_streamparm parameters{};
    parameters.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    // The interval is a fraction of a second, so one over the rate.
    parameters.parm.output.timeperframe = {1, kV4l2FramesPerSecond};
    // A device that keeps its own rate still takes our frames; only a
    // second writer is a reason to give up.
    if (const int error = device_->control(VIDIOC_S_PARM, &parameters); error == EBUSY)
        return failure("VIDIOC_S_PARM", error);

    if (auto error = mapBuffers()) return error;

    v4l2_event_subscription subscription{};
    subscription.type = kLoopbackClientUsageEvent;
    // Sent at once with the present count; 0.12 refuses, and readers are
    // then only seen by watching the node.
    subscription.flags = V4L2_EVENT_SUB_FL_SEND_INITIAL;
    // A refusal is only remembered: takeReaderCount() then returns nothing without asking the
    // driver.
    subscribed_ = device_->control(VIDIOC_SUBSCRIBE_EVENT, &subscription) == 0;

    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    if (const int error = device_->control(VIDIOC_STREAMON, &type)) return failure("VIDIOC_STREAMON", error);
    // Set only once the driver has accepted, so the destructor sends STREAMOFF only for a stream
    // that started.
    streaming_ = true;
    return std::nullopt;
}

std::optional<std::string> V4l2LoopbackWriter::checkCapabilities(std::string_view cardName) {
    v4l2_capability capability{};
    if (const int error = device_->control(VIDIOC_QUERYCAP, &capability))
        return deviceName_ + " is no video device (VIDIOC_QUERYCAP: " + std::strerror(error) + ")";
    const std::string_view driver = fieldText(capability.driver, sizeof capability.driver);
    const std::string_view card = fieldText(capability.card, sizeof capability.card);
    if (driver != kV4l2LoopbackDriverName)
        return deviceName_ + " is driven by \"" + std::string(driver) + "\", not by v4l2loopback";
    if (card != cardName)
        return deviceName_ + " is the loopback device \"" + std::string(card) + "\", not \"" + std::string(cardName) +
               "\"";
    // device_caps describes this node alone but is filled only when the flag says so; otherwise
    // the general capabilities have to serve.
    const std::uint32_t caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    if (!(caps & V4L2_CAP_STREAMING)) return deviceName_ + " offers no streaming I/O";
    // With exclusive_caps=1 the driver stops offering output while a
    // writer streams.
    if (!(caps & V4L2_CAP_VIDEO_OUTPUT))
        return deviceName_ + " takes no output now: another program writes to it";
    return std::nullopt;
}

std::optional<std::string> V4l2LoopbackWriter::setFormat() {
    const std::uint32_t width = kDisplayPixelWidth;
    const std::uint32_t height = kDisplayPixelHeight;
    std::optional<ClientFrameLayout> layout = clientFrameLayout(ClientPixelFormat::YUY2, width, height);
    if (!layout) return deviceName_ + ": no YUYV layout for the display size";

    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    format.fmt.pix.width = width;
    format.fmt.pix.height = height;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    format.fmt.pix.bytesperline = layout->stride[0];
    format.fmt.pix.sizeimage = layout->frameBytes;
    format.fmt.pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
    if (const int error = device_->control(VIDIOC_S_FMT, &format)) return failure("VIDIOC_S_FMT", error);

    // A device that already carries a writer's format answers with that
    // one, whatever was asked: someone else set it, and it changes only
    // once every program has closed the device.
    const v4l2_pix_format& answer = format.fmt.pix;
    // Longer rows are accepted, shorter ones are not. For example, 1280 YUYV pixels need 2560
    // bytes: an answer of 2624 passes and one of 2048 is refused. The image must also hold height
    // rows of the answered length.
    if (answer.pixelformat != V4L2_PIX_FMT_YUYV || answer.width != width || answer.height != height ||
        answer.bytesperline < layout->stride[0] ||
        answer.sizeimage < answer.bytesperline * height)
        return deviceName_ + " carries the format " + std::to_string(answer.width) + "x" +
               std::to_string(answer.height) + " " + fourccText(answer.pixelformat) +
               " of another program, not " + std::to_string(width) + "x" + std::to_string(height) + " YUYV";
    format_ = {answer.width, answer.height, answer.pixelformat, answer.bytesperline, answer.sizeimage};
    // Rows as the driver lays them out.
    layout->stride[0] = answer.bytesperline;
    // Counts the rows only, leaving out extra bytes the driver may have in sizeimage. mapBuffers()
    // requires this much of each buffer, and writeFrame() reports it as bytesused.
    layout->frameBytes = answer.bytesperline * height;
    layout_ = *layout;
    return std::nullopt;
}

std::optional<std::string> V4l2LoopbackWriter::mapBuffers() {
    v4l2_requestbuffers request{};
    request.count = kRequestedBuffers;
    request.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    request.memory = V4L2_MEMORY_MMAP;
    if (const int error = device_->control(VIDIOC_REQBUFS, &request)) return failure("VIDIOC_REQBUFS", error);
    if (request.count == 0) return deviceName_ + " gives no buffers";
    // REQBUFS has overwritten count with the number granted, so the loop follows the driver's
    // answer and not the request.
    for (std::uint32_t index = 0; index < request.count; ++index) {
        v4l2_buffer buffer{};
        buffer.index = index;
        buffer.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
        buffer.memory = V4L2_MEMORY_MMAP;
        if (const int error = device_->control(VIDIOC_QUERYBUF, &buffer)) return failure("VIDIOC_QUERYBUF", error);
        // The conversion gets a bare pointer and the layout, not the buffer's length, so this
        // check is what keeps it from writing past the mapping.
        if (buffer.length < layout_.frameBytes)
            return deviceName_ + ": buffer " + std::to_string(index) + " holds " + std::to_string(buffer.length) +
                   " bytes, a frame needs " + std::to_string(layout_.frameBytes);
        int error = 0;
        std::span<std::uint8_t> memory = device_->map(buffer.length, buffer.m.offset, error);
        if (memory.empty()) return failure("mmap of buffer " + std::to_string(index), error);
        // Appended in index order, so a position in buffers_ is also the driver's buffer index;
        // freeBuffer() and writeFrame() rely on that. A new buffer starts on our side, not queued.
        buffers_.push_back({memory, false});
    }
    return std::nullopt;
}

// Prefers a buffer the driver does not hold. With two buffers the first frame takes 0 and the
// second 1; from the third on, one has to be dequeued.
std::optional<std::size_t> V4l2LoopbackWriter::freeBuffer() {
    for (std::size_t index = 0; index < buffers_.size(); ++index)
        if (!buffers_[index].queued) return index;
    // Every buffer is with the driver: take back one it is done with,
    // without waiting (the descriptor is non-blocking). 0.12 always hands
    // one back; later drivers only once readers took it.
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    buffer.memory = V4L2_MEMORY_MMAP;
    // A failed dequeue, including EAGAIN when nothing is finished, means no free buffer, and the
    // caller drops the frame. The index comes from the driver, so it is checked before it is used
    // on buffers_.
    if (device_->control(VIDIOC_DQBUF, &buffer) != 0 || buffer.index >= buffers_.size()) return std::nullopt;
    buffers_[buffer.index].queued = false;
    return buffer.index;
}

V4l2WriteResult V4l2LoopbackWriter::writeFrame(const ArgbFrame& frame, std::int64_t presentationTimeNanos) {
    // Frames are not scaled here; the size must equal the negotiated one exactly.
    if (frame.width != format_.width || frame.height != format_.height) {
        error_ = deviceName_ + ": a frame of " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                 " does not fit the device's " + std::to_string(format_.width) + "x" + std::to_string(format_.height);
        return V4l2WriteResult::Failed;
    }
    const std::optional<std::size_t> index = freeBuffer();
    if (!index) return V4l2WriteResult::Dropped;
    Buffer& target = buffers_[*index];
    // If this fails the buffer was not handed over and its flag is still false, so the next frame
    // can use it.
    if (!convertArgbFrame(frame, ClientPixelFormat::YUY2, planesIn(target.memory.data(), layout_))) {
        error_ = deviceName_ + ": the frame cannot be converted";
        return V4l2WriteResult::Failed;
    }
    v4l2_buffer buffer{};
    buffer.index = static_cast<__u32>(*index);
    buffer.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.bytesused = layout_.frameBytes;
    buffer.field = V4L2_FIELD_NONE;
    // Marks the timestamp as one supplied by the writer, to be carried over to the reader's side.
    buffer.flags = V4L2_BUF_FLAG_TIMESTAMP_COPY;
    // Splits nanoseconds into whole seconds and microseconds: 1234567890 becomes 1 s and 234567
    // us, and the last 890 ns are cut off.
    buffer.timestamp.tv_sec = presentationTimeNanos / 1000000000;
    buffer.timestamp.tv_usec = (presentationTimeNanos % 1000000000) / 1000;
    if (const int error = device_->control(VIDIOC_QBUF, &buffer)) {
        error_ = failure("VIDIOC_QBUF", error);
        return V4l2WriteResult::Failed;
    }
    // Set only after the driver took the buffer; set earlier, a failed QBUF would leave it marked
    // as held and lost to later frames until a dequeue returned it.
    target.queued = true;
    return V4l2WriteResult::Queued;
}

// Drains the waiting events and keeps the newest count: queued counts of 1, 2 and 0 return 0. That
// zero means the readers have gone, while an empty result means no count arrived.
std::optional<std::uint32_t> V4l2LoopbackWriter::takeReaderCount() {
    std::optional<std::uint32_t> count;
    if (!subscribed_) return count;
    for (;;) {
        v4l2_event event{};
        if (device_->control(VIDIOC_DQEVENT, &event) != 0) break;
        // Other event types are skipped without looking at pending; the next dequeue fails if the
        // queue is empty, and that ends the loop.
        if (event.type != kLoopbackClientUsageEvent) continue;
        std::uint32_t readers = 0;
        // The event data is a plain byte array, so the number is copied out rather than read
        // through a cast pointer.
        std::memcpy(&readers, event.u.data, sizeof readers);
        count = readers;
        // pending is the number of events left after this one; zero spares a dequeue that would
        // only fail.
        if (event.pending == 0) break;
    }
    return count;
}

} // namespace lumeport
