#include "emulated_usb_camera.h"

#include "usbfs_handler.h"

#include <umockdev.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumeport::sim {

std::atomic<int> EmulatedUsbCamera::nextDeviceNumber_{2};

namespace {

// How often scripted delays, timed events and disconnects are looked at.
constexpr unsigned int kTickMs = 5;

std::string hex(const std::vector<std::uint8_t>& bytes)
{
    std::string text;
    char pair[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(pair, sizeof(pair), "%02x", b);
        text += pair;
    }
    return text;
}

std::string three(int n)
{
    char text[8];
    std::snprintf(text, sizeof(text), "%03d", n);
    return text;
}

std::string deviceRecord(const std::string& syspath, int bus, int device, const std::vector<std::uint8_t>& descriptors,
                         const UsbIdentity* identity)
{
    std::string node = "bus/usb/" + three(bus) + "/" + three(device);
    std::string record = "P: " + syspath + "\nN: " + node + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n" +
                         "E: BUSNUM=" + three(bus) + "\nE: DEVNUM=" + three(device) + "\nE: DEVNAME=/dev/" + node + "\n" +
                         "A: busnum=" + std::to_string(bus) + "\\n\nA: devnum=" + std::to_string(device) + "\\n\n" +
                         "A: bConfigurationValue=1\\n\nA: speed=480\\n\n";
    if (identity) {
        char ids[64];
        std::snprintf(ids, sizeof(ids), "A: idVendor=%04x\\n\nA: idProduct=%04x\\n\n", identity->vendorID,
                      identity->productID);
        record += ids;
        if (identity->product)
            record += "A: product=" + *identity->product + "\\n\n";
        record += "A: manufacturer=" + identity->manufacturer + "\\n\nA: serial=" + identity->serial + "\\n\n";
    }
    record += "H: descriptors=" + hex(descriptors) + "\n";
    return record;
}

} // namespace

EmulatedUsbCamera::EmulatedUsbCamera(UsbTestbed& testbed, EmulatedUsbCameraOptions options)
    : testbed_(testbed), options_(std::move(options)), camera_(options_.config, options_.script),
      function_(camera_, options_.faults, options_.log)
{
    holderWanted_ = options_.held;
    if (options_.portPath.empty())
        throw std::invalid_argument("a USB device needs a port");
    // The root hub and the hubs in front of the camera.
    testbed_.run([this] {
        const std::string root = "/devices/usb" + std::to_string(options_.bus);
        struct stat st {};
        if (::stat((testbed_.rootDir() + "/sys" + root).c_str(), &st) != 0)
            umockdev_testbed_add_from_string(testbed_.testbed(),
                                             deviceRecord(root, options_.bus, 1, usbHubDescriptors(), nullptr).c_str(),
                                             nullptr);
        std::string path = root + "/" + std::to_string(options_.bus) + "-";
        for (std::size_t i = 0; i + 1 < options_.portPath.size(); ++i) {
            path += std::to_string(options_.portPath[i]);
            if (::stat((testbed_.rootDir() + "/sys" + path).c_str(), &st) != 0)
                umockdev_testbed_add_from_string(
                    testbed_.testbed(),
                    deviceRecord(path, options_.bus, nextDeviceNumber_++, usbHubDescriptors(), nullptr).c_str(), nullptr);
            path += ".";
        }
    });
}

EmulatedUsbCamera::~EmulatedUsbCamera()
{
    stopHolder();
    unplug();
}

std::string EmulatedUsbCamera::sysfsPath() const
{
    std::string path = "/devices/usb" + std::to_string(options_.bus);
    std::string name = std::to_string(options_.bus) + "-";
    for (std::size_t i = 0; i < options_.portPath.size(); ++i) {
        name += (i ? "." : "") + std::to_string(options_.portPath[i]);
        path += "/" + name;
    }
    return path;
}

std::string EmulatedUsbCamera::deviceNode() const
{
    return "/dev/bus/usb/" + three(options_.bus) + "/" + three(deviceNumber_);
}

bool EmulatedUsbCamera::plugged() const { return pluggedIn_; }

void EmulatedUsbCamera::plug()
{
    testbed_.run([this] {
        std::lock_guard lock(mutex_);
        if (pluggedIn_)
            return;
        deviceNumber_ = nextDeviceNumber_++;
        function_.attach();
        handler_ = std::make_shared<UsbfsHandler>(*this, static_cast<std::uint8_t>(deviceNumber_));
        // The node answers before the add uevent announces it.
        umockdev_testbed_attach_ioctl(testbed_.testbed(), deviceNode().c_str(), handler_->object(), nullptr);
        syspath_ = sysfsPath();
        umockdev_testbed_add_from_string(
            testbed_.testbed(),
            deviceRecord(syspath_, options_.bus, deviceNumber_, usbDescriptors(options_.identity), &options_.identity)
                .c_str(),
            nullptr);
        GSource* tick = g_timeout_source_new(kTickMs);
        g_source_set_callback(tick, &EmulatedUsbCamera::onTick, this, nullptr);
        tickSource_ = g_source_attach(tick, testbed_.context());
        g_source_unref(tick);
        pluggedIn_ = true;
        // Claims wait for this lock, so the holder is in place before the
        // first one is answered.
        if (holderWanted_)
            spawnHolder();
    });
}

void EmulatedUsbCamera::unplug()
{
    testbed_.run([this] {
        std::lock_guard lock(mutex_);
        if (!pluggedIn_)
            return;
        pluggedIn_ = false;
        if (GSource* tick = tickSource_ ? g_main_context_find_source_by_id(testbed_.context(), tickSource_) : nullptr)
            g_source_destroy(tick);
        tickSource_ = 0;
        handler_->unplugged();
        const std::string devpath = "/sys" + syspath_;
        umockdev_testbed_uevent(testbed_.testbed(), devpath.c_str(), "remove");
        umockdev_testbed_remove_device(testbed_.testbed(), devpath.c_str());
        // The node stays attached: open clients keep their connection and
        // get ENODEV from the old handler until they close it, as from a
        // real usbfs node after an unplug.
        retired_.push_back(handler_);
        handler_.reset();
        endHolder();
    });
}

pid_t EmulatedUsbCamera::startHolder()
{
    std::lock_guard lock(mutex_);
    holderWanted_ = true;
    return pluggedIn_ ? spawnHolder() : 0;
}

pid_t EmulatedUsbCamera::spawnHolder()
{
    endHolder();
    const std::string node = testbed_.rootDir() + deviceNode();
    const pid_t pid = fork();
    if (pid == 0) {
        int fd = ::open(node.c_str(), O_RDWR);
        if (fd >= 0 && fd != 0) {
            ::dup2(fd, 0);
            ::close(fd);
        }
        ::execlp("sleep", "sleep", "3600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    holder_ = pid;
    return pid;
}

void EmulatedUsbCamera::stopHolder()
{
    std::lock_guard lock(mutex_);
    holderWanted_ = false;
    endHolder();
}

void EmulatedUsbCamera::endHolder()
{
    if (holder_ <= 0)
        return;
    ::kill(holder_, SIGTERM);
    ::waitpid(holder_, nullptr, 0);
    holder_ = 0;
}

int EmulatedUsbCamera::onTick(void* self)
{
    auto* camera = static_cast<EmulatedUsbCamera*>(self);
    std::lock_guard lock(camera->mutex_);
    camera->function_.tick();
    camera->cancels_ = camera->function_.cancelRequests();
    camera->resets_ = camera->function_.deviceResets();
    if (camera->function_.disconnectDue()) {
        // A scripted disconnect: off the bus now, back a second later.
        std::fprintf(stderr, "script: unplugging the camera\n");
        camera->tickSource_ = 0;
        camera->testbed_.post([camera] {
            camera->unplug();
            GSource* later = g_timeout_source_new(1000);
            g_source_set_callback(
                later,
                [](gpointer c) -> gboolean {
                    static_cast<EmulatedUsbCamera*>(c)->plug();
                    return G_SOURCE_REMOVE;
                },
                camera, nullptr);
            g_source_attach(later, camera->testbed_.context());
            g_source_unref(later);
        });
        return G_SOURCE_REMOVE;
    }
    camera->handler_->service();
    return G_SOURCE_CONTINUE;
}

int EmulatedUsbCamera::cancelRequests() const { return cancels_; }
int EmulatedUsbCamera::deviceResets() const { return resets_; }
int EmulatedUsbCamera::claimAttempts() const { return claimAttempts_; }

int EmulatedUsbCamera::haltsCleared(std::uint8_t endpoint) const
{
    if (endpoint == kBulkInEndpoint)
        return clearedIn_;
    if (endpoint == kBulkOutEndpoint)
        return clearedOut_;
    if (endpoint == kInterruptInEndpoint)
        return clearedInterrupt_;
    return 0;
}

} // namespace lumeport::sim
