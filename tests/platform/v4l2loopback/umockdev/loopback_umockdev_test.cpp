/*
 * Runs the device lookup and the writer's kernel path against a node emulated by umockdev, with
 * real ioctl calls instead of the in-memory seam. The fixture plugs a node with a chosen name into
 * the testbed and attaches a handler, which passes each ioctl to the emulated driver and its
 * answer back to the caller. The tests then compare the writer's error with the format the
 * emulated driver was asked for. A test has to call plug() first, as the device and the handler
 * exist only from then on.
 */
#include "platform/v4l2loopback/loopback_device_lookup.h"
#include "platform/v4l2loopback/v4l2_loopback_writer.h"

#include "emulated_loopback_device.h"
#include "usb_testbed.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <sys/ioctl.h>

#include <map>
#include <memory>

namespace lumeport {
namespace {

using testing::EmulatedLoopbackDevice;
using testing::EmulatedLoopbackOptions;

// Answers the ioctls of one emulated node with the emulated driver; each
// umockdev client (an open file of the node) is one opener.
class LoopbackIoctlHandler {
public:
    explicit LoopbackIoctlHandler(std::shared_ptr<EmulatedLoopbackDevice> device) : device_(std::move(device)) {
        base_ = umockdev_ioctl_base_new();
        // The signal keeps a bare pointer to this object, so it must stay at its address until the
        // destructor disconnects it.
        g_signal_connect(base_, "handle-ioctl", G_CALLBACK(onIoctl), this);
    }
    ~LoopbackIoctlHandler() {
        // Disconnected before the reference is dropped: others may still hold the base object, and
        // it must not call into a destroyed handler.
        g_signal_handlers_disconnect_by_data(base_, this);
        g_object_unref(base_);
    }
    UMockdevIoctlBase* object() const { return base_; }

private:
    static gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
        auto& handler = *static_cast<LoopbackIoctlHandler*>(self);
        auto [known, added] = handler.openers_.try_emplace(client, 0);
        // The 0 is only a placeholder; the first ioctl of a client opens the device, and its later
        // ones find that opener's number.
        if (added) known->second = handler.device_->open();
        const unsigned long request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        // The request number carries the size of its argument, so one line serves every request:
        // sizeof(v4l2_format) for VIDIOC_S_FMT, sizeof(int) for VIDIOC_STREAMON. An argument that
        // cannot be read is answered with EFAULT.
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, _IOC_SIZE(request), nullptr);
        const int error = data ? handler.device_->ioctl(known->second, request, data->data) : EFAULT;
        if (data) g_object_unref(data);
        // The emulated driver returns the errno itself, while a caller of ioctl expects -1 and
        // errno: EBUSY becomes the pair -1, EBUSY.
        umockdev_ioctl_client_complete(client, error ? -1 : 0, error);
        // TRUE tells umockdev that the request has been answered.
        return TRUE;
    }

    std::shared_ptr<EmulatedLoopbackDevice> device_;
    UMockdevIoctlBase* base_ = nullptr;
    std::map<UMockdevIoctlClient*, int> openers_;
};

class LoopbackUmockdevTest : public ::testing::Test {
protected:
    // The name goes to sysfs, where the lookup reads it; the card in the options is what the
    // driver answers to the writer. The two are set separately and can differ.
    void plug(EmulatedLoopbackOptions options, const std::string& name) {
        device_ = std::make_shared<EmulatedLoopbackDevice>(options);
        bed_.run([&] {
            handler_ = std::make_unique<LoopbackIoctlHandler>(device_);
            umockdev_testbed_attach_ioctl(bed_.testbed(), "/dev/video7", handler_->object(), nullptr);
            // The doubled backslash leaves \n as two characters in the record, which umockdev
            // turns into the newline that ends a sysfs attribute. The empty line closes the
            // record.
            const std::string record = "P: /devices/virtual/video4linux/video7\nN: video7\n"
                                       "E: SUBSYSTEM=video4linux\nE: DEVNAME=/dev/video7\n"
                                       "A: name=" + name + "\\n\nA: dev=81:7\\n\n";
            umockdev_testbed_add_from_string(bed_.testbed(), record.c_str(), nullptr);
        });
    }
    void TearDown() override {
        // The handler is destroyed inside run(), as it was created, and while the testbed still
        // exists.
        bed_.run([&] { handler_.reset(); });
    }

    sim::UsbTestbed bed_;
    std::shared_ptr<EmulatedLoopbackDevice> device_;
    std::unique_ptr<LoopbackIoctlHandler> handler_;
};

TEST_F(LoopbackUmockdevTest, TheKernelPathNegotiatesTheFormatButCannotMapAnEmulatedNode) {
    plug({}, "Corvane Lumeport");
    const auto node = findLoopbackDevice("Corvane Lumeport");
    ASSERT_EQ(node, std::filesystem::path("/dev/video7"));
    const V4l2WriterOpening opening = V4l2LoopbackWriter::open(*node, "Corvane Lumeport");
    // umockdev forwards ioctls but not mmap: the writer gets as far as
    // mapping the buffers and says why it stops.
    EXPECT_FALSE(opening.writer);
    EXPECT_NE(opening.error.find("mmap of buffer 0 failed"), std::string::npos) << opening.error;
    const auto asked = device_->requestedFormat();
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->pixelformat, V4L2_PIX_FMT_YUYV);
    EXPECT_EQ(asked->width, 1024u);
    EXPECT_EQ(asked->height, 768u);
    EXPECT_EQ(asked->bytesperline, 2048u);
    EXPECT_EQ(device_->timePerFrame().denominator, kV4l2FramesPerSecond);
}

TEST_F(LoopbackUmockdevTest, TheKernelPathRefusesAnotherCard) {
    EmulatedLoopbackOptions options;
    options.card = "Dummy video device (0x0007)";
    plug(options, "Dummy video device (0x0007)");
    const V4l2WriterOpening opening = V4l2LoopbackWriter::open("/dev/video7", "Corvane Lumeport");
    EXPECT_FALSE(opening.writer);
    EXPECT_NE(opening.error.find("\"Dummy video device (0x0007)\", not \"Corvane Lumeport\""), std::string::npos)
        << opening.error;
    // The card is checked before any format is set, so a foreign device is left as it was.
    EXPECT_FALSE(device_->requestedFormat());
}

} // namespace
} // namespace lumeport
