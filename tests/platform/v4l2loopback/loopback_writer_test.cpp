/*
 * Checks the writer that sets the format of a loopback device, streams to it and queues converted
 * frames. Each test starts a writer over an emulated device in memory and then asks the device
 * what it was told and which frames it holds. The device is shared between the test and its
 * openers, so it can still be asked after a writer has closed. Its options choose which driver
 * behaviour the writer meets: buffers handed back at once or only after a read, a second writer
 * refused, reader events sent or not.
 */
#include "platform/v4l2loopback/v4l2_loopback_writer.h"

#include "common/lp_const.h"
#include "in_memory_v4l2_device.h"
#include "test_frame.h"

#include <gtest/gtest.h>

namespace lumeport {
namespace {

using testing::EmulatedLoopbackDevice;
using testing::EmulatedLoopbackOptions;
using testing::InMemoryV4l2Device;
using testing::TestFrame;

// Each call adds one opener to the device, which ends when the seam object is destroyed, whether
// the start failed or the writer was closed. The path only names the device here; nothing opens
// it.
V4l2WriterOpening startOn(const std::shared_ptr<EmulatedLoopbackDevice>& device,
                          std::string_view card = kV4l2CardName) {
    return V4l2LoopbackWriter::start(std::make_unique<InMemoryV4l2Device>(device), "/dev/video9", card);
}

// Another program that writes to the device: it set its format and streams.
std::unique_ptr<InMemoryV4l2Device> otherWriter(const std::shared_ptr<EmulatedLoopbackDevice>& device,
                                                std::uint32_t width, std::uint32_t height) {
    // The caller has to keep the returned object: destroying it closes this opener, and the device
    // then has no other writer.
    auto other = std::make_unique<InMemoryV4l2Device>(device);
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    format.fmt.pix.width = width;
    format.fmt.pix.height = height;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    EXPECT_EQ(other->control(VIDIOC_S_FMT, &format), 0);
    int type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    EXPECT_EQ(other->control(VIDIOC_STREAMON, &type), 0);
    return other;
}

TEST(V4l2LoopbackWriterTest, SetsYuyvOfTheDisplaySizeAtSixtyFramesAndStreamsAtOnce) {
    auto device = std::make_shared<EmulatedLoopbackDevice>();
    V4l2WriterOpening opening = startOn(device);
    ASSERT_TRUE(opening.writer) << opening.error;

    const std::optional<v4l2_pix_format> asked = device->requestedFormat();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->pixelformat, V4L2_PIX_FMT_YUYV);
    EXPECT_EQ(asked->width, 1024u);
    EXPECT_EQ(asked->height, 768u);
    EXPECT_EQ(asked->bytesperline, 2048u);
    // YUYV takes two bytes per pixel: 1024 x 2 = 2048 bytes per line, and 2048 x 768 = 1572864
    // bytes per frame.
    EXPECT_EQ(asked->sizeimage, 2048u * 768u);
    EXPECT_EQ(asked->field, V4L2_FIELD_NONE);
    EXPECT_EQ(asked->colorspace, V4L2_COLORSPACE_SMPTE170M);
    EXPECT_EQ(device->timePerFrame().numerator, 1u);
    EXPECT_EQ(device->timePerFrame().denominator, kV4l2FramesPerSecond);
    EXPECT_TRUE(device->streaming());
    // Two is the emulated driver's default buffer count.
    EXPECT_EQ(opening.writer->bufferCount(), 2u);
    EXPECT_EQ(opening.writer->format().bytesPerLine, 2048u);

    // Closing stops the stream and closes the device.
    opening.writer.reset();
    // The device outlives the writer through the test's own pointer, so its state after the close
    // can be read.
    EXPECT_FALSE(device->streaming());
    EXPECT_EQ(device->openers(), 0);
}

TEST(V4l2LoopbackWriterTest, QueuesTheConvertedFrameWithItsTime) {
    auto device = std::make_shared<EmulatedLoopbackDevice>();
    V4l2WriterOpening opening = startOn(device);
    ASSERT_TRUE(opening.writer) << opening.error;
    const TestFrame first(1);
    const TestFrame second(2);
    // The times are nanoseconds, and the device gets seconds and microseconds: 1500000000 becomes
    // 1 s and 500000 us. In the second time the last 666 ns are cut off, not rounded up, which
    // leaves 516666 us.
    ASSERT_EQ(opening.writer->writeFrame(first.frame, 1'500'000'000), V4l2WriteResult::Queued);
    ASSERT_EQ(opening.writer->writeFrame(second.frame, 1'516'666'666), V4l2WriteResult::Queued);

    const auto frames = device->queuedFrames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bytesUsed, 2048u * 768u);
    EXPECT_TRUE(frames[0].bytes == first.yuy2());
    EXPECT_TRUE(frames[1].bytes == second.yuy2());
    // The second frame must go to the other buffer, not over the first one, which is still queued.
    EXPECT_NE(frames[0].index, frames[1].index);
    EXPECT_EQ(frames[0].timestamp.tv_sec, 1);
    EXPECT_EQ(frames[0].timestamp.tv_usec, 500000);
    EXPECT_EQ(frames[1].timestamp.tv_usec, 516666);
}

TEST(V4l2LoopbackWriterTest, AFullQueueDropsFramesUntilAReaderFreesABuffer) {
    EmulatedLoopbackOptions options;
    // Buffers now come back only through consume(), so two unread frames use up both of them.
    options.handsBackAlways = false;
    auto device = std::make_shared<EmulatedLoopbackDevice>(options);
    V4l2WriterOpening opening = startOn(device);
    ASSERT_TRUE(opening.writer) << opening.error;
    const TestFrame frame;
    EXPECT_EQ(opening.writer->writeFrame(frame.frame, 1), V4l2WriteResult::Queued);
    EXPECT_EQ(opening.writer->writeFrame(frame.frame, 2), V4l2WriteResult::Queued);
    // No buffer is free, and a full queue is no failure: the frame is dropped and the writer stays
    // usable.
    EXPECT_EQ(opening.writer->writeFrame(frame.frame, 3), V4l2WriteResult::Dropped);
    EXPECT_EQ(opening.writer->writeFrame(frame.frame, 4), V4l2WriteResult::Dropped);
    ASSERT_TRUE(device->consume());
    EXPECT_EQ(opening.writer->writeFrame(frame.frame, 5), V4l2WriteResult::Queued);
    // One consume() frees one buffer. Frame 5 took it, so frame 6 finds the queue full again.
    EXPECT_EQ(opening.writer->writeFrame(frame.frame, 6), V4l2WriteResult::Dropped);

    const auto frames = device->queuedFrames();
    // Of the six frames only 1, 2 and 5 arrived; dropped frames leave no trace in the device.
    ASSERT_EQ(frames.size(), 3u);
    // The freed buffer is the one written first.
    EXPECT_EQ(frames[2].index, frames[0].index);
    // Frame 5 has the time 5 ns, which is less than one microsecond and becomes 0.
    EXPECT_EQ(frames[2].timestamp.tv_usec, 0);
}

TEST(V4l2LoopbackWriterTest, TheOldDriverHandsBackABufferForEveryFrame) {
    auto device = std::make_shared<EmulatedLoopbackDevice>();
    V4l2WriterOpening opening = startOn(device);
    ASSERT_TRUE(opening.writer) << opening.error;
    const TestFrame frame;
    // Six frames go through two buffers without any consume(), so each buffer has to be used again
    // while nobody reads.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(opening.writer->writeFrame(frame.frame, i), V4l2WriteResult::Queued);
    EXPECT_EQ(device->queuedFrames().size(), 6u);
}

TEST(V4l2LoopbackWriterTest, AFrameOfAnotherSizeFails) {
    auto device = std::make_shared<EmulatedLoopbackDevice>();
    V4l2WriterOpening opening = startOn(device);
    ASSERT_TRUE(opening.writer) << opening.error;
    // The pixels fill a 640x480 frame completely, so the size that differs from the device's
    // format is the only reason to fail.
    std::vector<std::uint8_t> pixels(640 * 480 * 4);
    EXPECT_EQ(opening.writer->writeFrame({pixels.data(), 640 * 4, 640, 480}, 0), V4l2WriteResult::Failed);
    EXPECT_NE(opening.writer->error().find("640x480"), std::string::npos) << opening.writer->error();
    EXPECT_TRUE(device->queuedFrames().empty());
}

TEST(V4l2LoopbackWriterTest, RefusesOtherDevicesAndDevicesAnotherProgramWrites) {
    struct Case {
        const char* name;
        EmulatedLoopbackOptions options;
        // The other writer's format, 0x0 for none.
        std::uint32_t otherWidth = 0;
        std::uint32_t otherHeight = 0;
        const char* expected;
    };
    // Each set of options differs from the defaults only in what its case is about, so that the
    // expected message can have just one cause.
    EmulatedLoopbackOptions otherDriver;
    otherDriver.driver = "uvcvideo";
    EmulatedLoopbackOptions otherCard;
    otherCard.card = "OBS Virtual Camera";
    EmulatedLoopbackOptions sharedCaps;
    sharedCaps.exclusiveCaps = false;
    // Built on the shared capabilities on purpose: with exclusive ones the output would already be
    // hidden by the other writer, and the writer would never get as far as EBUSY.
    EmulatedLoopbackOptions busy = sharedCaps;
    busy.busyForSecondWriter = true;
    const Case cases[] = {
        {"another driver", otherDriver, 0, 0, "driven by \"uvcvideo\""},
        {"another card", otherCard, 0, 0, "\"OBS Virtual Camera\", not \"Corvane Lumeport\""},
        // exclusive_caps=1 hides the output while someone writes.
        {"writer with exclusive caps", {}, 1024, 768, "another program writes"},
        // 0.12 answers an output format with the one in place.
        {"writer of another format", sharedCaps, 640, 480, "640x480 YUYV of another program"},
        // Later drivers answer EBUSY.
        {"busy driver", busy, 1024, 768, "busy: another program writes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new device for each case, since a format or a stream left by the case before would
        // change the answer.
        auto device = std::make_shared<EmulatedLoopbackDevice>(c.options);
        std::unique_ptr<InMemoryV4l2Device> other;
        // The other writer has to stream before ours starts. A width of 0 means there is none, and
        // other stays null.
        if (c.otherWidth) other = otherWriter(device, c.otherWidth, c.otherHeight);
        V4l2WriterOpening opening = startOn(device);
        EXPECT_FALSE(opening.writer);
        EXPECT_NE(opening.error.find(c.expected), std::string::npos) << opening.error;
        EXPECT_NE(opening.error.find("/dev/video9"), std::string::npos) << opening.error;
        // A refused start must give up its opener; what remains is the other writer, if the case
        // has one.
        EXPECT_EQ(device->openers(), other ? 1 : 0);
    }
}

TEST(V4l2LoopbackWriterTest, ANewWriterTakesOverWhileAReaderKeepsTheFormat) {
    // The extension restarts while a reader holds the device open: the
    // format stays, and it is ours.
    auto device = std::make_shared<EmulatedLoopbackDevice>();
    // Not used again: it only keeps the device open between the two writers, so that the opener
    // count does not fall to zero.
    auto reader = std::make_unique<InMemoryV4l2Device>(device);
    V4l2WriterOpening first = startOn(device);
    ASSERT_TRUE(first.writer) << first.error;
    // The first writer has to be gone before the second starts, because with exclusive
    // capabilities the device offers no output while one streams.
    first.writer.reset();
    V4l2WriterOpening second = startOn(device);
    ASSERT_TRUE(second.writer) << second.error;
    const TestFrame frame;
    EXPECT_EQ(second.writer->writeFrame(frame.frame, 0), V4l2WriteResult::Queued);
}

TEST(V4l2LoopbackWriterTest, TakesReaderCountsWhereTheDriverSendsThem) {
    EmulatedLoopbackOptions newer;
    newer.readerEvents = true;
    auto device = std::make_shared<EmulatedLoopbackDevice>(newer);
    V4l2WriterOpening opening = startOn(device);
    ASSERT_TRUE(opening.writer) << opening.error;
    EXPECT_TRUE(opening.writer->readerEventsSubscribed());
    // Subscribing alone gives no count: until the driver sends one, the result is empty.
    EXPECT_FALSE(opening.writer->takeReaderCount());
    device->postReaderCount(2);
    device->postReaderCount(1);
    // Both waiting events are taken in one call and the last one counts: 2 is skipped, 1 is
    // returned, and the next call finds nothing.
    EXPECT_EQ(opening.writer->takeReaderCount(), std::optional<std::uint32_t>(1));
    EXPECT_FALSE(opening.writer->takeReaderCount());

    // 0.12 refuses the subscription; the writer works without it.
    auto old = std::make_shared<EmulatedLoopbackDevice>();
    V4l2WriterOpening plain = startOn(old);
    ASSERT_TRUE(plain.writer) << plain.error;
    EXPECT_FALSE(plain.writer->readerEventsSubscribed());
    EXPECT_EQ(plain.writer->eventDescriptor(), -1);
    EXPECT_FALSE(plain.writer->takeReaderCount());
}

} // namespace
} // namespace lumeport
