/*
 * Plays the kernel's usbfs for the emulated camera: the ioctls of client programs arrive in
 * handle(), which answers them with the camera's mutex held. Control and bulk-out URBs are carried
 * out while they are submitted, whereas IN URBs wait in pending_ until service() gets data for
 * them or finds their endpoint halted. Finished URBs move to their client's queue in completed_,
 * where the reap ioctls collect them in order. Each queued URB owns references to its umockdev
 * objects, and these must be dropped exactly once, by release().
 */
#include "usbfs_handler.h"

#include "emulated_usb_camera.h"

#include <umockdev.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <vector>

namespace lumeport::sim {

namespace {

// What this emulated kernel offers: whole transfers in one URB of any size
// and zero-length packets on request.
constexpr std::uint32_t kCapabilities = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_ZERO_PACKET;
// The value of USB_SPEED_HIGH in the kernel's speed enumeration, which the ioctl returns as its
// result.
constexpr int kUsbSpeedHigh = 3;
constexpr std::size_t kSetupSize = 8;

#ifndef USBDEVFS_GET_SPEED
#define USBDEVFS_GET_SPEED _IO('U', 31)
#endif

gboolean onHandleIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
{
    // TRUE tells umockdev that the ioctl has been dealt with, so it looks for no other handler.
    return static_cast<UsbfsHandler*>(self)->handle(client) ? TRUE : FALSE;
}

// Enters from a signal rather than through handle(), so it has to take the camera's mutex itself.
void onConnectedChanged(GObject* client, GParamSpec*, gpointer self)
{
    std::lock_guard lock(static_cast<UsbfsHandler*>(self)->cameraLock());
    static_cast<UsbfsHandler*>(self)->clientClosed(reinterpret_cast<UMockdevIoctlClient*>(client));
}

// The reference points into the umockdev data object and is valid only as long as that object is
// held.
usbdevfs_urb& urbOf(UMockdevIoctlData* data) { return *reinterpret_cast<usbdevfs_urb*>(data->data); }

std::uint16_t le16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)); }

// Counts an ioctl and the CPU time this thread spends answering it.
struct HandlerClock {
    // Measures from construction to the end of the scope, so every early return is counted too.
    // Thread CPU time leaves out time spent blocked.
    explicit HandlerClock(EmulatedUsbCamera& camera) : camera(camera) { ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start); }
    ~HandlerClock()
    {
        timespec end{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        camera.countIoctl(std::chrono::nanoseconds((end.tv_sec - start.tv_sec) * 1000000000LL +
                                                   (end.tv_nsec - start.tv_nsec)));
    }
    EmulatedUsbCamera& camera;
    timespec start{};
};

} // namespace

UsbfsHandler::UsbfsHandler(EmulatedUsbCamera& camera, std::uint8_t deviceNumber)
    : camera_(camera), deviceNumber_(deviceNumber)
{
    base_ = umockdev_ioctl_base_new();
    g_signal_connect(base_, "handle-ioctl", G_CALLBACK(onHandleIoctl), this);
}

// Drops the references of both URB queues, the owner and the known clients. The signal handlers
// carry a plain pointer to this object, so they are disconnected here; otherwise a later signal
// would call into freed memory.
UsbfsHandler::~UsbfsHandler()
{
    for (auto& urb : pending_)
        release(urb);
    for (auto& [client, urbs] : completed_)
        for (auto& urb : urbs)
            release(urb);
    if (owner_)
        g_object_unref(owner_);
    for (UMockdevIoctlClient* client : known_) {
        g_signal_handlers_disconnect_by_data(client, this);
        g_object_unref(client);
    }
    g_signal_handlers_disconnect_by_data(base_, this);
    g_object_unref(base_);
}

// The buffer is null for a URB without data. Clearing the struct at the end makes a second release
// of the same object do nothing.
void UsbfsHandler::release(Urb& urb)
{
    if (urb.buffer)
        g_object_unref(urb.buffer);
    if (urb.urb)
        g_object_unref(urb.urb);
    if (urb.client)
        g_object_unref(urb.client);
    urb = Urb{};
}

bool UsbfsHandler::handle(UMockdevIoctlClient* client)
{
    std::lock_guard lock(camera_.mutex_);
    // Declared after the lock, so its destructor updates the camera's counters before the mutex is
    // released.
    const HandlerClock clock(camera_);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    // Finishes the ioctl towards the client with a result and an errno value, and returns true so
    // that a case can answer in one statement.
    auto done = [client](long result, int error) {
        umockdev_ioctl_client_complete(client, result, error);
        return true;
    };
    watch(client);
    // After an unplug only the URBs the disconnect completed can still be
    // reaped; everything else fails as on a vanished device.
    if (gone_ && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY)
        return done(-1, request == USBDEVFS_DISCARDURB ? EINVAL : ENODEV);
    // Follows the ioctl's pointer argument to that many bytes of client memory. The result is a
    // new reference that each case must drop.
    auto resolved = [arg](std::size_t size) { return umockdev_ioctl_data_resolve(arg, 0, size, nullptr); };

    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* data = resolved(sizeof(std::uint32_t));
        std::memcpy(data->data, &kCapabilities, sizeof(kCapabilities));
        g_object_unref(data);
        return done(0, 0);
    }
    case USBDEVFS_GET_SPEED:
        return done(kUsbSpeedHigh, 0);
    case USBDEVFS_CONNECTINFO: {
        UMockdevIoctlData* data = resolved(sizeof(usbdevfs_connectinfo));
        usbdevfs_connectinfo info{};
        info.devnum = deviceNumber_;
        std::memcpy(data->data, &info, sizeof(info));
        g_object_unref(data);
        return done(0, 0);
    }
    case USBDEVFS_DISCONNECT_CLAIM:
    case USBDEVFS_CLAIMINTERFACE:
        if (!claim(client))
            return done(-1, EBUSY);
        return done(0, 0);
    // Only the owner's release frees the interface; from another client it succeeds without any
    // effect.
    case USBDEVFS_RELEASEINTERFACE:
        if (owner_ == client) {
            g_object_unref(owner_);
            owner_ = nullptr;
        }
        return done(0, 0);
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_RESETEP:
        return done(0, 0);
    case USBDEVFS_CLEAR_HALT: {
        UMockdevIoctlData* data = resolved(sizeof(unsigned int));
        unsigned int endpoint = 0;
        std::memcpy(&endpoint, data->data, sizeof(endpoint));
        g_object_unref(data);
        camera_.function_.clearHalt(static_cast<std::uint8_t>(endpoint));
        if (endpoint == kBulkInEndpoint)
            ++camera_.clearedIn_;
        else if (endpoint == kBulkOutEndpoint)
            ++camera_.clearedOut_;
        else if (endpoint == kInterruptInEndpoint)
            ++camera_.clearedInterrupt_;
        return done(0, 0);
    }
    case USBDEVFS_RESET:
        // A port reset: the camera starts over.
        camera_.function_.attach();
        return done(0, 0);
    // ENODATA is how usbfs says that no kernel driver is bound to the interface.
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
        return done(-1, ENODATA);
    case USBDEVFS_SUBMITURB:
        return submit(client, arg);
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
        // Each client reaps only its own URBs, oldest first. Both reap requests answer at once:
        // with an empty queue they give EAGAIN, or ENODEV after an unplug, which tells the client
        // that nothing more will come.
        auto it = completed_.find(client);
        if (it == completed_.end() || it->second.empty())
            return done(-1, gone_ ? ENODEV : EAGAIN);
        Urb urb = it->second.front();
        it->second.pop_front();
        UMockdevIoctlData* slot = resolved(sizeof(void*));
        // Hands back the address the URB has in the client's memory, by which the client
        // recognises it.
        umockdev_ioctl_data_set_ptr(slot, 0, urb.urb);
        g_object_unref(slot);
        release(urb);
        return done(0, 0);
    }
    case USBDEVFS_DISCARDURB: {
        // The argument is the URB's address in the client.
        gulong address = 0;
        std::memcpy(&address, arg->data, sizeof(address));
        // The address alone is not enough, since two client processes can use the same one for
        // different URBs.
        auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Urb& urb) {
            return urb.client == client && urb.urb->client_addr == address;
        });
        // A URB that has already completed is no longer in pending_; the client gets EINVAL and
        // collects it by reaping.
        if (it == pending_.end())
            return done(-1, EINVAL);
        Urb urb = *it;
        pending_.erase(it);
        // A discarded URB is still delivered through the reap queue, with status -ENOENT, so the
        // client gets back each URB it submitted.
        complete(urb, -ENOENT, 0);
        return done(0, 0);
    }
    default:
        return done(-1, ENOTTY);
    }
}

std::recursive_mutex& UsbfsHandler::cameraLock() { return camera_.mutex_; }

// Only the first ioctl of a client inserts it, so there is one reference and one signal handler
// per client however often it calls.
void UsbfsHandler::watch(UMockdevIoctlClient* client)
{
    if (known_.insert(client).second) {
        g_object_ref(client);
        g_signal_connect(client, "notify::connected", G_CALLBACK(onConnectedChanged), this);
    }
}

// Only notes the client. Its URBs and references are dropped by forgetVanishedClients() at the
// next service(), not in the middle of a signal emission.
void UsbfsHandler::clientClosed(UMockdevIoctlClient* client)
{
    if (known_.count(client))
        closed_.insert(client);
}

// One client at a time can own the interface, and none while the camera's holder_ is above zero.
// An owner that has closed its connection no longer blocks others, even before it has been cleaned
// up. Claiming again as the owner succeeds and takes no second reference.
bool UsbfsHandler::claim(UMockdevIoctlClient* client)
{
    ++camera_.claimAttempts_;
    if (camera_.holder_ > 0)
        return false;
    if (owner_ && owner_ != client && !closed_.count(owner_))
        return false;
    if (owner_ != client) {
        if (owner_)
            g_object_unref(owner_);
        owner_ = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
    }
    return true;
}

// Reads the URB from client memory, answers the ioctl and then carries out the transfer. Errors
// found before the answer fail the ioctl itself; later ones are reported as the URB's status when
// it is reaped.
bool UsbfsHandler::submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    Urb urb;
    urb.urb = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (!urb.urb) {
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return true;
    }
    usbdevfs_urb& fields = urbOf(urb.urb);
    if (fields.buffer_length < 0) {
        g_object_unref(urb.urb);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return true;
    }
    // Follows the buffer pointer inside the URB. A zero-length URB has no buffer, so the code
    // below must allow for null.
    if (fields.buffer_length > 0)
        urb.buffer = umockdev_ioctl_data_resolve(urb.urb, offsetof(usbdevfs_urb, buffer),
                                                 static_cast<gsize>(fields.buffer_length), nullptr);
    urb.client = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
    urb.type = fields.type;
    urb.endpoint = fields.endpoint;
    umockdev_ioctl_client_complete(client, 0, 0);

    // Bit 7 of an endpoint address gives the direction: 0x81 is IN, 0x02 is OUT.
    const bool in = (urb.endpoint & 0x80) != 0;
    if (urb.type == USBDEVFS_URB_TYPE_CONTROL) {
        control(urb);
    } else if (!in && urb.type == USBDEVFS_URB_TYPE_BULK) {
        // A halted endpoint takes no data; -EPIPE is the status with which usbfs reports a stall.
        if (camera_.function_.halted(urb.endpoint)) {
            complete(urb, -EPIPE, 0);
        } else {
            const std::size_t length = static_cast<std::size_t>(fields.buffer_length);
            const auto* bytes = urb.buffer ? static_cast<const std::uint8_t*>(urb.buffer->data) : nullptr;
            camera_.function_.bulkOut(std::span<const std::uint8_t>(bytes, bytes ? length : 0));
            complete(urb, 0, length);
            // The bytes just taken may have completed a command, so waiting IN URBs are tried
            // again.
            service();
        }
    } else if (in && (urb.type == USBDEVFS_URB_TYPE_BULK || urb.type == USBDEVFS_URB_TYPE_INTERRUPT)) {
        // Queued even if data is ready, so that it cannot overtake URBs submitted earlier.
        pending_.push_back(urb);
        service();
    } else {
        complete(urb, -EINVAL, 0);
    }
    return true;
}

// The buffer of a control URB starts with the 8-byte setup packet, and the data stage follows in
// the same buffer. Descriptor requests are answered from the identity, class requests by the
// camera function, and standard OUT requests are simply accepted.
void UsbfsHandler::control(Urb urb)
{
    usbdevfs_urb& fields = urbOf(urb.urb);
    if (!urb.buffer || static_cast<std::size_t>(fields.buffer_length) < kSetupSize) {
        complete(urb, -EINVAL, 0);
        return;
    }
    auto* bytes = static_cast<std::uint8_t*>(urb.buffer->data);
    const std::uint8_t requestType = bytes[0];
    const std::uint8_t request = bytes[1];
    const std::uint16_t value = le16(bytes + 2);
    const std::uint16_t index = le16(bytes + 4);
    // The data stage is limited by the setup packet and by the room behind it: a requested length
    // of 255 in a buffer of 72 bytes gives 64.
    const std::uint16_t length =
        std::min<std::uint16_t>(le16(bytes + 6), static_cast<std::uint16_t>(fields.buffer_length - kSetupSize));
    std::optional<std::vector<std::uint8_t>> reply;
    if (requestType == 0x80 && request == 0x06) {
        // GET_DESCRIPTOR
        const std::uint8_t type = static_cast<std::uint8_t>(value >> 8);
        // The high byte of the value is the descriptor type and the low byte the index, so 0x0302
        // asks for string 2.
        if (type == 0x03) {
            reply = usbStringDescriptor(camera_.options_.identity, static_cast<std::uint8_t>(value));
        } else if (type == 0x01 || type == 0x02) {
            // usbDescriptors() puts the 18-byte device descriptor first and the configuration
            // after it, hence the cut at 18.
            const auto all = usbDescriptors(camera_.options_.identity);
            reply = type == 0x01 ? std::vector<std::uint8_t>(all.begin(), all.begin() + 18)
                                 : std::vector<std::uint8_t>(all.begin() + 18, all.end());
        }
    } else if ((requestType & 0x60) == 0x20) {
        // Bits 5 and 6 of the request type tell class requests (0x20) from standard ones (0x00);
        // 0xA1, for example, is a class request with an IN data stage.
        reply = camera_.function_.classRequest(requestType, request, value, index,
                                               std::span<const std::uint8_t>(bytes + kSetupSize, length), length);
        if (reply && !(requestType & 0x80))
            reply->assign(length, 0); // an OUT request moves its whole data stage
    } else if ((requestType & 0x60) == 0x00 && !(requestType & 0x80)) {
        reply = std::vector<std::uint8_t>{}; // SET_FEATURE, CLEAR_FEATURE and the like
    }
    // No reply stands for a stall, unlike an empty reply, which is a success without data.
    if (!reply) {
        complete(urb, -EPIPE, 0);
        return;
    }
    // A host may ask for less than there is: reading 9 bytes of the 39-byte configuration returns
    // its first 9, from which it learns the full length.
    const std::size_t n = std::min<std::size_t>(reply->size(), length);
    if (requestType & 0x80)
        std::memcpy(bytes + kSetupSize, reply->data(), n);
    // The count covers the data stage only, without the 8 setup bytes.
    complete(urb, 0, n);
    service();
}

// Sets gone_ first, so that new requests fail from here on, then ends the waiting URBs with
// -ESHUTDOWN. They stay reapable, which lets clients collect them before they see ENODEV.
void UsbfsHandler::unplugged()
{
    gone_ = true;
    // The disconnect ends every URB in flight.
    while (!pending_.empty()) {
        Urb urb = pending_.front();
        pending_.pop_front();
        complete(urb, -ESHUTDOWN, 0);
    }
}

// Takes over the references held by the URB it is given: copying the struct adds none. A caller
// must therefore have removed the URB from pending_ and must not release it afterwards.
void UsbfsHandler::complete(Urb urb, int status, std::size_t actualLength)
{
    usbdevfs_urb& fields = urbOf(urb.urb);
    fields.status = status;
    fields.actual_length = static_cast<int>(actualLength);
    completed_[urb.client].push_back(urb);
}

// Frees what closed clients have left behind: waiting URBs, unreaped ones and the interface claim.
// The reference taken in watch() goes last, because the client pointers serve as keys in the steps
// before.
void UsbfsHandler::forgetVanishedClients()
{
    if (closed_.empty())
        return;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (!closed_.count(it->client)) {
            ++it;
            continue;
        }
        release(*it);
        it = pending_.erase(it);
    }
    for (auto it = completed_.begin(); it != completed_.end();) {
        if (!closed_.count(it->first)) {
            ++it;
            continue;
        }
        for (auto& urb : it->second)
            release(urb);
        it = completed_.erase(it);
    }
    if (owner_ && closed_.count(owner_)) {
        g_object_unref(owner_);
        owner_ = nullptr;
    }
    for (UMockdevIoctlClient* client : closed_) {
        known_.erase(client);
        g_signal_handlers_disconnect_by_data(client, this);
        g_object_unref(client);
    }
    closed_.clear();
}

// Goes through the waiting IN URBs in submission order and completes those that can finish now.
// Takes no lock itself; submit() and control() reach it with the mutex already held by handle().
void UsbfsHandler::service()
{
    forgetVanishedClients();
    if (gone_)
        return;
    // Set once the camera has nothing for a bulk URB, so later ones are not asked in this pass.
    // With three waiting and one transfer ready, the first completes, the second finds nothing and
    // the third is skipped.
    bool bulkServed = false;
    for (auto it = pending_.begin(); it != pending_.end();) {
        Urb& urb = *it;
        usbdevfs_urb& fields = urbOf(urb.urb);
        if (camera_.function_.halted(urb.endpoint)) {
            // A copy is needed because the reference points into the queue and dies with the
            // erase.
            Urb done = urb;
            it = pending_.erase(it);
            complete(done, -EPIPE, 0);
            continue;
        }
        std::optional<std::vector<std::uint8_t>> transfer;
        if (urb.type == USBDEVFS_URB_TYPE_BULK && !bulkServed) {
            transfer = camera_.function_.bulkIn(static_cast<std::size_t>(fields.buffer_length));
            // Bulk-in URBs complete in the order they were submitted.
            bulkServed = !transfer;
        } else if (urb.type == USBDEVFS_URB_TYPE_INTERRUPT) {
            transfer = camera_.function_.interruptIn();
        }
        // Nothing to send leaves the URB waiting. An empty transfer is different: it is a
        // zero-length packet and completes the URB with length 0.
        if (!transfer) {
            ++it;
            continue;
        }
        const std::size_t n = std::min<std::size_t>(transfer->size(), static_cast<std::size_t>(fields.buffer_length));
        // With n at 0 the buffer may be null, so it is not touched.
        if (n > 0)
            std::memcpy(urb.buffer->data, transfer->data(), n);
        Urb done = urb;
        it = pending_.erase(it);
        complete(done, 0, n);
    }
}

} // namespace lumeport::sim
