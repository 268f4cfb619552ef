#pragma once

// A v4l2loopback device in memory, answering the ioctls of its openers as
// the 0.12.7 driver does (its capability, format and buffer rules), with
// switches for what later drivers do differently. Tests reach it through
// InMemoryV4l2Device (the device seam) or through umockdev (the kernel
// interface); it keeps the frames its writer queued.

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <linux/videodev2.h>

namespace lumeport::testing {

struct EmulatedLoopbackOptions {
    std::string driver = "v4l2 loopback";
    std::string card = "Corvane Lumeport";
    // exclusive_caps=1: capture only while a writer streams, output only
    // while none does.
    bool exclusiveCaps = true;
    // The driver's buffer count (max_buffers).
    std::uint32_t buffers = 2;
    // 0.12 hands back a written buffer on every output DQBUF; a queueing
    // driver hands back only the buffers its readers took (consume()).
    bool handsBackAlways = true;
    // 0.13 and later: a second writer gets EBUSY, and the writer may
    // subscribe to the reader-count event.
    bool busyForSecondWriter = false;
    bool readerEvents = false;
};

struct QueuedFrame {
    std::uint32_t index = 0;
    std::uint32_t bytesUsed = 0;
    timeval timestamp{};
    std::vector<std::uint8_t> bytes;
};

class EmulatedLoopbackDevice {
public:
    explicit EmulatedLoopbackDevice(EmulatedLoopbackOptions options = {});

    // A new opener (an open file of the node) and its end.
    int open();
    void close(int opener);
    // One ioctl of the opener: 0 or an errno.
    int ioctl(int opener, unsigned long request, void* argument);
    // The memory of buffers at offset, as mmap would map it; empty when
    // nothing lies there.
    std::span<std::uint8_t> memory(std::uint32_t offset, std::size_t length);

    // A reader takes the oldest queued frame; its buffer is then done.
    bool consume();
    // The driver tells its subscribed writer of a new reader count.
    void postReaderCount(std::uint32_t readers);

    std::vector<QueuedFrame> queuedFrames() const;
    std::optional<v4l2_pix_format> requestedFormat() const;
    v4l2_fract timePerFrame() const;
    bool streaming() const;
    bool subscribed() const;
    int openers() const;

private:
    bool isWriter(int opener) const { return writer_ && *writer_ == opener; }
    int setFormat(int opener, v4l2_format& format);

    const EmulatedLoopbackOptions options_;
    mutable std::mutex mutex_;
    std::vector<int> openers_;
    int nextOpener_ = 1;
    std::optional<int> writer_;
    int subscriber_ = 0;
    bool readyForCapture_ = false;
    bool readyForOutput_ = true;
    bool streaming_ = false;
    v4l2_pix_format format_{};
    std::optional<v4l2_pix_format> requested_;
    v4l2_fract timePerFrame_{1, 30};
    std::uint32_t bufferSize_ = 0;
    std::uint32_t used_ = 0;
    std::vector<std::vector<std::uint8_t>> buffers_;
    std::deque<std::uint32_t> written_;
    std::deque<std::uint32_t> done_;
    std::optional<std::uint32_t> lastWritten_;
    std::vector<QueuedFrame> frames_;
    std::deque<std::uint32_t> events_;
};

} // namespace lumeport::testing
