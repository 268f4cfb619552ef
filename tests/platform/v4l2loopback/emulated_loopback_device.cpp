/*
 * Plays a v4l2loopback device in memory, with numbers from open in place of file descriptors and
 * errno values as return values. A writer sets a format, which allocates the buffers, reaches them
 * through memory, starts streaming and queues frames. Each queued frame is copied for the tests,
 * and its buffer index waits in written_ until consume moves it to done_, from where the writer
 * can dequeue it. All of this state is guarded by mutex_, which the public calls take themselves
 * and setFormat expects to be held already.
 */
#include "emulated_loopback_device.h"

#include "platform/v4l2loopback/loopback_events.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace lumeport::testing {

namespace {

constexpr std::uint32_t kPage = 4096;

// Cuts the text to size - 1 bytes; the zero fill before it ensures that the field ends in a null
// byte. size must be at least 1.
void copyName(__u8* field, std::size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(size - 1, text.size()));
}

} // namespace

EmulatedLoopbackDevice::EmulatedLoopbackDevice(EmulatedLoopbackOptions options) : options_(std::move(options)) {}

int EmulatedLoopbackDevice::open() {
    std::lock_guard lock(mutex_);
    // subscriber_ uses 0 for nobody, so opener numbers have to start above 0.
    openers_.push_back(nextOpener_);
    return nextOpener_++;
}

void EmulatedLoopbackDevice::close(int opener) {
    std::lock_guard lock(mutex_);
    std::erase(openers_, opener);
    // When the writer goes, the device takes output again, but readyForCapture_ stays set while
    // others have it open, so readers keep the format.
    if (isWriter(opener)) {
        writer_.reset();
        readyForOutput_ = true;
        streaming_ = false;
    }
    if (subscriber_ == opener) subscriber_ = 0;
    // The last close frees the buffers and forgets the format.
    if (openers_.empty()) {
        // The recorded frames and the requested format are left alone, so a test can still inspect
        // them after the last close.
        readyForCapture_ = false;
        buffers_.clear();
        written_.clear();
        done_.clear();
        lastWritten_.reset();
    }
}

// Called by ioctl with mutex_ held. The request is recorded before anything is adjusted, so
// requestedFormat shows what the writer asked for even when the format in place is returned
// instead.
int EmulatedLoopbackDevice::setFormat(int opener, v4l2_format& format) {
    if (format.type != V4L2_BUF_TYPE_VIDEO_OUTPUT) return EINVAL;
    if (options_.busyForSecondWriter && writer_ && !isWriter(opener)) return EBUSY;
    requested_ = format.fmt.pix;
    // A format in place stays: the answer is that one.
    if (readyForCapture_) {
        format.fmt.pix = format_;
        return 0;
    }
    v4l2_pix_format& pix = format.fmt.pix;
    pix.bytesperline = pix.width * 2;
    pix.sizeimage = pix.bytesperline * pix.height;
    pix.colorspace = V4L2_COLORSPACE_SRGB;
    if (pix.field == V4L2_FIELD_ANY) pix.field = V4L2_FIELD_NONE;
    // Stored before sizeimage is rounded up to whole pages, so VIDIOC_G_FMT reports the plain size
    // while the writer is told the buffer size. For 1920x1080 that is 4147200 against 4149248
    // bytes, or 1013 pages.
    format_ = pix;
    bufferSize_ = (pix.sizeimage + kPage - 1) / kPage * kPage;
    pix.sizeimage = bufferSize_;
    // Replaces the old buffers, so spans handed out by memory before this point must not be used
    // any more.
    buffers_.assign(options_.buffers, std::vector<std::uint8_t>(bufferSize_));
    used_ = options_.buffers;
    return 0;
}

int EmulatedLoopbackDevice::ioctl(int opener, unsigned long request, void* argument) {
    std::lock_guard lock(mutex_);
    switch (request) {
        case VIDIOC_QUERYCAP: {
            auto& capability = *static_cast<v4l2_capability*>(argument);
            capability = {};
            copyName(capability.driver, sizeof capability.driver, options_.driver);
            copyName(capability.card, sizeof capability.card, options_.card);
            std::uint32_t caps = V4L2_CAP_STREAMING | V4L2_CAP_READWRITE;
            if (!options_.exclusiveCaps) caps |= V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT;
            // With exclusive capabilities the device shows only the sides that are ready: output
            // before streaming starts, then capture until the writer closes, after which both show
            // while another opener remains.
            if (options_.exclusiveCaps && readyForCapture_) caps |= V4L2_CAP_VIDEO_CAPTURE;
            if (options_.exclusiveCaps && readyForOutput_) caps |= V4L2_CAP_VIDEO_OUTPUT;
            capability.device_caps = caps;
            capability.capabilities = caps | V4L2_CAP_DEVICE_CAPS;
            return 0;
        }
        case VIDIOC_G_FMT: {
            auto& format = *static_cast<v4l2_format*>(argument);
            if (format.type == V4L2_BUF_TYPE_VIDEO_CAPTURE && !readyForCapture_) return EINVAL;
            format.fmt.pix = format_;
            return 0;
        }
        case VIDIOC_S_FMT: return setFormat(opener, *static_cast<v4l2_format*>(argument));
        case VIDIOC_S_PARM: {
            auto& parameters = *static_cast<v4l2_streamparm*>(argument);
            timePerFrame_ = parameters.parm.output.timeperframe;
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto& request = *static_cast<v4l2_requestbuffers*>(argument);
            if (request.memory != V4L2_MEMORY_MMAP) return EINVAL;
            if (options_.busyForSecondWriter && writer_ && !isWriter(opener)) return EBUSY;
            // Grants no more buffers than setFormat allocated, so the count comes back as 0 before
            // a format is set. A request for 0 leaves used_ as it was.
            request.count = std::min(request.count, static_cast<std::uint32_t>(buffers_.size()));
            if (request.count > 0) used_ = request.count;
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto& buffer = *static_cast<v4l2_buffer*>(argument);
            if (buffer.index >= used_) return EINVAL;
            buffer.length = bufferSize_;
            // memory divides this offset by bufferSize_ to find the buffer again, so the two must
            // keep the same layout.
            buffer.m.offset = buffer.index * bufferSize_;
            return 0;
        }
        case VIDIOC_QBUF: {
            auto& buffer = *static_cast<v4l2_buffer*>(argument);
            if (buffer.type != V4L2_BUF_TYPE_VIDEO_OUTPUT || buffer.index >= used_) return EINVAL;
            if (options_.busyForSecondWriter && writer_ && !isWriter(opener)) return EBUSY;
            const auto& memory = buffers_[buffer.index];
            // Copies the bytes, since the writer may fill the same buffer again later. bytesused
            // is cut to the buffer's size, so a larger value does not read past its end.
            frames_.push_back({buffer.index, buffer.bytesused, buffer.timestamp,
                               {memory.begin(), memory.begin() + std::min<std::size_t>(buffer.bytesused, memory.size())}});
            written_.push_back(buffer.index);
            lastWritten_ = buffer.index;
            return 0;
        }
        case VIDIOC_DQBUF: {
            auto& buffer = *static_cast<v4l2_buffer*>(argument);
            if (buffer.type != V4L2_BUF_TYPE_VIDEO_OUTPUT) return EINVAL;
            if (options_.handsBackAlways) {
                // 0.12.7: the buffer written last, whether read or not.
                buffer.index = lastWritten_.value_or(0);
                // The index is with the writer again, so consume must not hand it back a second
                // time through done_.
                std::erase(written_, buffer.index);
                return 0;
            }
            // Nothing comes back until consume has taken a frame, as when no reader is reading.
            if (done_.empty()) return EAGAIN;
            buffer.index = done_.front();
            done_.pop_front();
            return 0;
        }
        case VIDIOC_STREAMON: {
            if (*static_cast<int*>(argument) != V4L2_BUF_TYPE_VIDEO_OUTPUT) return EINVAL;
            if (options_.busyForSecondWriter && writer_ && !isWriter(opener)) return EBUSY;
            // The first successful start makes this opener the writer. Stopping the stream does
            // not undo that; only its close does, so with busyForSecondWriter set other openers
            // stay locked out until then.
            writer_ = opener;
            readyForOutput_ = false;
            readyForCapture_ = true;
            streaming_ = true;
            return 0;
        }
        case VIDIOC_STREAMOFF:
            if (isWriter(opener)) streaming_ = false;
            return 0;
        case VIDIOC_SUBSCRIBE_EVENT: {
            const auto& subscription = *static_cast<v4l2_event_subscription*>(argument);
            if (!options_.readerEvents || subscription.type != kLoopbackClientUsageEvent) return EINVAL;
            subscriber_ = opener;
            return 0;
        }
        case VIDIOC_DQEVENT: {
            if (subscriber_ != opener || events_.empty()) return ENOENT;
            auto& event = *static_cast<v4l2_event*>(argument);
            event = {};
            event.type = kLoopbackClientUsageEvent;
            // The reader count occupies the first four bytes of the event data. pending is set
            // after the pop, so it counts only the events still waiting.
            std::memcpy(event.u.data, &events_.front(), sizeof(std::uint32_t));
            events_.pop_front();
            event.pending = static_cast<__u32>(events_.size());
            return 0;
        }
        default: return ENOTTY;
    }
}

// Stands in for mapping a buffer. The offset must be one that VIDIOC_QUERYBUF gave out, and a
// wrong offset or an excessive length yields an empty span. The zero test comes first because the
// following checks divide by bufferSize_.
std::span<std::uint8_t> EmulatedLoopbackDevice::memory(std::uint32_t offset, std::size_t length) {
    std::lock_guard lock(mutex_);
    if (bufferSize_ == 0 || offset % bufferSize_ != 0 || offset / bufferSize_ >= buffers_.size() ||
        length > bufferSize_)
        return {};
    return {buffers_[offset / bufferSize_].data(), length};
}

// Plays a reader taking the oldest written frame, which frees its buffer for dequeuing. Returns
// false when no frame is waiting.
bool EmulatedLoopbackDevice::consume() {
    std::lock_guard lock(mutex_);
    if (written_.empty()) return false;
    done_.push_back(written_.front());
    written_.pop_front();
    return true;
}

void EmulatedLoopbackDevice::postReaderCount(std::uint32_t readers) {
    std::lock_guard lock(mutex_);
    // Counts posted while nobody is subscribed are dropped, not kept for a later subscriber.
    if (subscriber_) events_.push_back(readers);
}

std::vector<QueuedFrame> EmulatedLoopbackDevice::queuedFrames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

std::optional<v4l2_pix_format> EmulatedLoopbackDevice::requestedFormat() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

v4l2_fract EmulatedLoopbackDevice::timePerFrame() const {
    std::lock_guard lock(mutex_);
    return timePerFrame_;
}

bool EmulatedLoopbackDevice::streaming() const {
    std::lock_guard lock(mutex_);
    return streaming_;
}

bool EmulatedLoopbackDevice::subscribed() const {
    std::lock_guard lock(mutex_);
    return subscriber_ != 0;
}

int EmulatedLoopbackDevice::openers() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(openers_.size());
}

} // namespace lumeport::testing
