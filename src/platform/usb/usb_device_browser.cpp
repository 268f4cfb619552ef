/*
 * Watches the USB bus and tells a delegate about still-image cameras that come and go. One thread
 * scans, woken by a timer or by hotplug notices that a second thread draws from libusb. A scan
 * compares the bus with known_, builds a device for a new camera and drops those no longer
 * present. Cameras are keyed by location, that is, by where they are plugged in. One whose
 * transfers broke leaves its location in lostLocations, so that the next scan tries to open it
 * afresh. Delegate calls are posted to the callback queue.
 */
#include "platform/usb/usb_device_browser.h"

#include "common/log.h"
#include "platform/camera/transport_camera_device.h"
#include "platform/usb/libusb_ptp_endpoints.h"
#include "platform/usb/usb_location.h"
#include "platform/usb/usb_node_holders.h"
#include "platform/usb/usb_ptp_transport.h"

#include <libusb.h>

#include <cstdio>
#include <fstream>
#include <set>

namespace lumeport {

// libusb calls a plain function, so the browser travels in the user pointer and must outlive the
// registration, which stop ends. The callback only requests a scan, because device I/O does not
// belong in a hotplug callback. Returning 0 keeps it registered.
struct UsbHotplugTrampoline {
    static int LIBUSB_CALL callback(libusb_context*, libusb_device*, libusb_hotplug_event, void* user)
    {
        static_cast<UsbDeviceBrowser*>(user)->wakeScan();
        return 0;
    }
};

namespace {

std::optional<std::string> stringDescriptor(libusb_device_handle* handle, std::uint8_t index)
{
    // Index 0 in a descriptor means that the device has no such string.
    if (index == 0)
        return std::nullopt;
    unsigned char text[256] = {};
    int n = libusb_get_string_descriptor_ascii(handle, index, text, sizeof(text));
    if (n <= 0)
        return std::nullopt;
    return std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n));
}

std::string usbDeviceNode(std::uint8_t bus, std::uint8_t address)
{
    // Bus 1 and address 7 give /dev/bus/usb/001/007.
    char node[32];
    std::snprintf(node, sizeof(node), "/dev/bus/usb/%03u/%03u", static_cast<unsigned>(bus), static_cast<unsigned>(address));
    return node;
}

// The product string; when the camera does not give it, the one the kernel
// read at enumeration (sysfs), else a name from the USB identifiers, so
// that a camera is never listed without a name.
std::string productName(libusb_device_handle* handle, const libusb_device_descriptor& descriptor, std::uint8_t bus,
                        std::span<const std::uint8_t> path)
{
    // A second attempt covers a camera whose first string read fails or comes back empty.
    for (int attempt = 0; attempt < 2; ++attempt)
        if (auto product = stringDescriptor(handle, descriptor.iProduct); product && !product->empty())
            return *product;
    std::string sysfs = "/sys/bus/usb/devices/" + std::to_string(bus) + "-";
    // Bus 1 with ports 2 and 4 gives /sys/bus/usb/devices/1-2.4.
    for (std::size_t i = 0; i < path.size(); ++i)
        sysfs += (i ? "." : "") + std::to_string(path[i]);
    std::string product;
    // A file that cannot be opened leaves product empty, which leads on to the identifiers.
    std::getline(std::ifstream(sysfs + "/product"), product);
    if (!product.empty())
        return product;
    char ids[32];
    // Identifiers 0x1234 and 0x00ab give "USB camera 1234:00ab".
    std::snprintf(ids, sizeof(ids), "USB camera %04x:%04x", descriptor.idVendor, descriptor.idProduct);
    return ids;
}

} // namespace

UsbDeviceBrowser::UsbDeviceBrowser(std::shared_ptr<DispatchQueue> callbackQueue, Options options)
    : callbackQueue_(std::move(callbackQueue)), options_(options)
{
}

UsbDeviceBrowser::~UsbDeviceBrowser() { stop(); }

void UsbDeviceBrowser::setDelegate(std::weak_ptr<DeviceBrowserDelegate> delegate)
{
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void UsbDeviceBrowser::start()
{
    std::lock_guard lock(mutex_);
    if (running_)
        return;
    libusb_context* context = nullptr;
    // running_ is still false here, so a later start can try again.
    if (libusb_init(&context) != 0) {
        Log::error("USB cameras cannot be found: libusb did not start");
        return;
    }
    context_ = std::shared_ptr<libusb_context>(context, [](libusb_context* c) { libusb_exit(c); });
    running_ = true;
    // Settled before either thread starts, so scanLoop can read hotplug_ without the lock.
    hotplug_ = libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0 &&
               libusb_hotplug_register_callback(
                   context_.get(),
                   static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                   LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                   LIBUSB_HOTPLUG_MATCH_ANY, &UsbHotplugTrampoline::callback, this, &hotplugHandle_) == 0;
    // Hotplug callbacks run from libusb's event handling, so some thread has to keep that going.
    if (hotplug_)
        eventThread_ = std::thread([this] { eventLoop(); });
    // The registration reports changes from now on; cameras already plugged in are found by this
    // first scan.
    scanRequested_ = true;
    scanThread_ = std::thread([this] { scanLoop(); });
}

void UsbDeviceBrowser::stop()
{
    std::map<std::uint32_t, Known> known;
    {
        std::lock_guard lock(mutex_);
        if (!running_)
            return;
        running_ = false;
        known.swap(known_);
    }
    wake_.notify_all();
    // Joined with mutex_ released, because both loops take it to see that running_ has become
    // false.
    if (scanThread_.joinable())
        scanThread_.join();
    if (hotplug_)
        libusb_hotplug_deregister_callback(context_.get(), hotplugHandle_);
    if (eventThread_.joinable())
        eventThread_.join();
    // These devices are marked directly; stop posts no removal to the delegate.
    for (auto& [location, entry] : known)
        entry.device->markRemoved("browsing stopped");
    known.clear();
    // Endpoints hold their own share of the context, so libusb_exit waits until the last of them
    // is gone.
    context_.reset();
}

void UsbDeviceBrowser::wakeScan()
{
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so that a notice arriving during a scan is kept and the next wait
        // returns at once.
        scanRequested_ = true;
    }
    wake_.notify_all();
}

void UsbDeviceBrowser::eventLoop()
{
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (!running_)
                return;
        }
        // 200 ms bounds how long stop has to wait for this thread to notice that running_ changed.
        timeval tv{0, 200000};
        libusb_handle_events_timeout_completed(context_.get(), &tv, nullptr);
    }
}

void UsbDeviceBrowser::scanLoop()
{
    // With hotplug, notices trigger scans; the slow rescan only catches
    // cameras whose transfers broke.
    const auto interval = hotplug_ ? std::chrono::seconds(5) : std::chrono::seconds(1);
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            // A time-out leads to a scan just as a request does; only the end of running_ leaves
            // the loop.
            wake_.wait_for(lock, interval, [this] { return !running_ || scanRequested_; });
            if (!running_)
                return;
            // Cleared before the scan, not after it, so that a change during the scan causes
            // another one.
            scanRequested_ = false;
        }
        scan();
    }
}

// Takes the delegate set at the time of posting and locks it on the queue, so a delegate destroyed
// meanwhile is skipped. It locks mutex_ itself and must not be called with it held.
void UsbDeviceBrowser::post(std::function<void(DeviceBrowserDelegate&)> call)
{
    std::weak_ptr<DeviceBrowserDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        delegate = delegate_;
    }
    callbackQueue_->async([delegate, call = std::move(call)] {
        if (auto target = delegate.lock())
            call(*target);
    });
}

void UsbDeviceBrowser::scan()
{
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context_.get(), &list);
    // Without a list nothing is known about the bus, so the known cameras are left as they are
    // instead of being taken for unplugged.
    if (count < 0)
        return;
    std::set<std::uint32_t> present;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list[i];
        auto still = findStillImageInterface(device);
        if (!still)
            continue;
        // USB allows at most seven ports in a path, so eight bytes are enough. An error gives a
        // negative depth, treated as an empty path.
        std::uint8_t ports[8] = {};
        const int depth = libusb_get_port_numbers(device, ports, sizeof(ports));
        const std::uint8_t bus = libusb_get_bus_number(device);
        const auto path = std::span<const std::uint8_t>(ports, depth > 0 ? static_cast<std::size_t>(depth) : 0);
        const std::uint32_t location = usbLocationID(bus, path);
        // Noted before the open, so that a camera which is there but cannot be opened does not
        // count as unplugged.
        present.insert(location);
        {
            std::lock_guard lock(mutex_);
            auto it = known_.find(location);
            // A camera already known is skipped unless its transfers broke; a broken one goes on
            // to be opened again while its old device is still in known_.
            if (it != known_.end() && sync_->lostLocations.count(location) == 0)
                continue;
            sync_->lostLocations.erase(location);
        }
        libusb_device_handle* handle = nullptr;
        if (int rc = libusb_open(device, &handle); rc != 0) {
            // insert reports true only for a new entry, so repeated scans log the failure once,
            // until an open succeeds or the camera goes away.
            if (unopenable_.insert(location).second)
                Log::error("cannot open the USB camera on " + usbLocationText(bus, path) + ": " + libusb_error_name(rc) +
                           (rc == LIBUSB_ERROR_ACCESS ? " (no permission on its device node)" : ""));
            continue;
        }
        unopenable_.erase(location);
        libusb_device_descriptor descriptor{};
        libusb_get_device_descriptor(device, &descriptor);
        CameraIdentity identity;
        identity.name = productName(handle, descriptor, bus, path);
        identity.serialNumber = stringDescriptor(handle, descriptor.iSerialNumber);
        identity.locationID = location;
        char ids[16];
        std::snprintf(ids, sizeof(ids), "%04x:%04x", descriptor.idVendor, descriptor.idProduct);
        identity.description = "USB camera \"" + identity.name.value_or("") + "\" (" + ids + ") on " +
                               usbLocationText(bus, path);

        // From here the endpoints own the handle and close it when their last owner lets go.
        auto endpoints = std::make_shared<LibusbPtpEndpoints>(context_, handle, *still);
        // The two callbacks below hold the endpoints weakly, so that they never keep the USB
        // handle open by themselves. Once the endpoints are gone, a claim fails and a release does
        // nothing.
        std::weak_ptr<LibusbPtpEndpoints> weakEndpoints = endpoints;
        const std::string node = usbDeviceNode(bus, libusb_get_device_address(device));
        auto transport = std::make_shared<UsbPtpTransport>(
            endpoints,
            [weakEndpoints, node, description = identity.description]() -> std::optional<UsbPtpTransport::ClaimFailure> {
                auto e = weakEndpoints.lock();
                if (!e)
                    return UsbPtpTransport::ClaimFailure{"the camera is gone"};
                auto failure = e->claim();
                if (!failure)
                    return std::nullopt;
                std::string why = failure->why;
                if (failure->heldByAnotherProcess) {
                    // Looked up at the moment of failure, since the holder can change between
                    // claims. When no holder is found, the text falls back to a general hint.
                    const std::string holders = usbNodeHoldersText(usbNodeHolders(node));
                    why += holders.empty() ? " (a desktop photo-import service often claims cameras)"
                                           : " (" + node + " is open in " + holders + ")";
                    why += "; quit it or unmount the camera there to use it here";
                }
                Log::error(description + ": " + why);
                return UsbPtpTransport::ClaimFailure{why, failure->heldByAnotherProcess};
            },
            [weakEndpoints] {
                if (auto e = weakEndpoints.lock())
                    e->release();
            });
        auto camera = TransportCameraDevice::create(identity, transport, callbackQueue_, options_.transactionTimeout);
        // Captures sync_ and the location, not this, so the callback does not reach through the
        // browser when transfers break.
        camera->start([sync = sync_, location](const std::string&) {
            std::lock_guard lock(sync->mutex);
            sync->lostLocations.insert(location);
            sync->scanRequested = true;
            sync->wake.notify_all();
        });
        std::shared_ptr<TransportCameraDevice> replaced;
        {
            std::lock_guard lock(mutex_);
            // The old device is kept aside before its entry is overwritten, because it still has
            // to be marked and reported once the lock is released.
            if (auto it = known_.find(location); it != known_.end())
                replaced = it->second.device;
            known_[location] = Known{camera};
        }
        if (replaced) {
            replaced->markRemoved("transfers broke");
            // Posted before the new camera is announced, so the removal goes to the queue ahead of
            // the addition at the same location.
            post([replaced](DeviceBrowserDelegate& delegate) { delegate.deviceBrowserDidRemove(replaced, false); });
        }
        Log::info("USB camera found: " + identity.description);
        post([camera](DeviceBrowserDelegate& delegate) { delegate.deviceBrowserDidAdd(camera, false); });
    }
    // The 1 drops the list's reference to its devices; an open handle holds a reference of its
    // own.
    libusb_free_device_list(list, 1);
    // Forgets locations that are now empty, so that a camera plugged in there later gets its own
    // error message.
    for (auto it = unopenable_.begin(); it != unopenable_.end();)
        it = present.count(*it) ? std::next(it) : unopenable_.erase(it);

    std::vector<std::shared_ptr<TransportCameraDevice>> gone;
    {
        std::lock_guard lock(mutex_);
        for (auto it = sync_->lostLocations.begin(); it != sync_->lostLocations.end();)
            it = present.count(*it) ? std::next(it) : sync_->lostLocations.erase(it);
        for (auto it = known_.begin(); it != known_.end();) {
            if (present.count(it->first) == 0) {
                // Collected under the lock and reported after it, since post takes mutex_ itself.
                gone.push_back(it->second.device);
                it = known_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& device : gone) {
        Log::info("USB camera unplugged: " + device->description());
        device->markRemoved("unplugged");
        post([device](DeviceBrowserDelegate& delegate) { delegate.deviceBrowserDidRemove(device, false); });
    }
}

} // namespace lumeport
