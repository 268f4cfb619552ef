#pragma once

#include "display/client_frame_conversion.h"
#include "platform/v4l2loopback/v4l2_device_io.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumeport {

class V4l2LoopbackWriter;

// The one format of the device: a loopback device carries one format at a
// time, chosen by its writer, and its readers cannot ask for another. YUYV,
// what V4L2 programs read most widely; the native size, unscaled and in
// the camera's own aspect ratio; 30 frames a second, the rate video-call
// programs and browsers ask for and the most that programs filtering
// cameras by rate accept (some take none faster).
inline constexpr std::uint32_t kV4l2FramesPerSecond = 30;

// The writer, or why there is none.
struct V4l2WriterOpening {
    std::shared_ptr<V4l2LoopbackWriter> writer;
    std::string error;
};

// The format the device took for our frames.
struct V4l2OutputFormat {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t pixelFormat = 0; // a V4L2 fourcc
    std::uint32_t bytesPerLine = 0;
    std::uint32_t sizeImage = 0;
};

enum class V4l2WriteResult {
    Queued,  // the frame is in the device
    Dropped, // no free buffer: the readers have not taken the last ones
    Failed,  // the device refused it; error() says why
};

// Writes the camera's frames into a v4l2loopback device through
// memory-mapped streaming I/O, converted once into YUYV (BT.601 limited
// range, V4L2's SMPTE170M) straight into the mapped buffer.
//
// Opening checks that the device is the loopback with the card name,
// sets the output format and rate, maps the driver's buffers and starts
// streaming at once: with exclusive_caps=1 the device lists as a capture
// device only while a writer streams, so it stays visible to readers (and
// hidden from other programs that look for an output device) for as long
// as the writer lives, at no cost per frame. write() is never used: on
// 0.12.7 a device that a write()-writer left takes no new writer until
// the module is reloaded. The buffer count is the driver's (max_buffers is
// never raised).
//
// A second writer is refused rather than written beside: 0.12.7 hides the
// output capability while another writer streams (exclusive_caps=1) and
// answers an output format with the one already set; 0.13 and later answer
// EBUSY. Left undetected: with exclusive_caps=0 on 0.12.x, another writer
// of the very same format.
//
// Thread safety: writeFrame() from one thread at a time; takeReaderCount()
// from another thread at the same time is fine. Destroying the writer
// stops streaming, unmaps and closes the device.
class V4l2LoopbackWriter {
public:
    // Opens the device node with the kernel.
    static V4l2WriterOpening open(const std::filesystem::path& node, std::string_view cardName);
    // Starts on a device already opened; deviceName is for texts.
    static V4l2WriterOpening start(std::unique_ptr<V4l2DeviceIo> device, std::string deviceName,
                                   std::string_view cardName);
    ~V4l2LoopbackWriter();
    V4l2LoopbackWriter(const V4l2LoopbackWriter&) = delete;
    V4l2LoopbackWriter& operator=(const V4l2LoopbackWriter&) = delete;

    // Queues the frame, stamped with its presentation time, if a buffer
    // is free; never waits.
    V4l2WriteResult writeFrame(const ArgbFrame& frame, std::int64_t presentationTimeNanos);
    // Why the last write failed.
    const std::string& error() const { return error_; }

    const std::string& deviceName() const { return deviceName_; }
    const V4l2OutputFormat& format() const { return format_; }
    std::size_t bufferCount() const { return buffers_.size(); }

    // Whether the driver sends reader-count events (0.13 and later), and
    // the descriptor that turns readable (POLLPRI) when one waits.
    bool readerEventsSubscribed() const { return subscribed_; }
    int eventDescriptor() const { return subscribed_ ? device_->eventDescriptor() : -1; }
    // Takes every waiting event; the newest reader count among them, or
    // nothing when none waited.
    std::optional<std::uint32_t> takeReaderCount();

private:
    struct Buffer {
        std::span<std::uint8_t> memory;
        bool queued = false;
    };

    V4l2LoopbackWriter(std::unique_ptr<V4l2DeviceIo> device, std::string deviceName);
    std::optional<std::string> negotiate(std::string_view cardName);
    std::optional<std::string> checkCapabilities(std::string_view cardName);
    std::optional<std::string> setFormat();
    std::optional<std::string> mapBuffers();
    std::optional<std::size_t> freeBuffer();
    std::string failure(std::string_view what, int error) const;

    std::unique_ptr<V4l2DeviceIo> device_;
    const std::string deviceName_;
    V4l2OutputFormat format_;
    ClientFrameLayout layout_;
    std::vector<Buffer> buffers_;
    bool streaming_ = false;
    bool subscribed_ = false;
    std::string error_;
};

} // namespace lumeport
