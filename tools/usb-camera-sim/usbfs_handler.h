#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace lumeport::sim {

class EmulatedUsbCamera;

// Answers the usbfs ioctls of one plugged-in emulated camera as the
// kernel's usbfs does: capabilities, claiming and releasing the interface,
// alternate settings, halts, and URBs (submitted, completed when the
// camera has data, reaped without waiting, discarded). After an unplug
// every call fails with ENODEV, as on a real bus. Runs on the test bed's
// main-loop thread.
class UsbfsHandler {
public:
    UsbfsHandler(EmulatedUsbCamera& camera, std::uint8_t deviceNumber);
    ~UsbfsHandler();

    UMockdevIoctlBase* object() const { return base_; }
    // Ends the URBs in flight; from now on the device is gone.
    void unplugged();
    // Completes pending IN URBs with what the camera has to send.
    void service();

    bool handle(UMockdevIoctlClient* client);
    // The client closed its file descriptor: its URBs and claim go.
    void clientClosed(UMockdevIoctlClient* client);
    std::recursive_mutex& cameraLock();

private:
    struct Urb {
        UMockdevIoctlClient* client = nullptr;
        UMockdevIoctlData* urb = nullptr;
        UMockdevIoctlData* buffer = nullptr;
        std::uint8_t type = 0;
        std::uint8_t endpoint = 0;
    };

    void complete(Urb urb, int status, std::size_t actualLength);
    bool submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void control(Urb urb);
    bool claim(UMockdevIoctlClient* client);
    void watch(UMockdevIoctlClient* client);
    void forgetVanishedClients();
    void release(Urb& urb);

    EmulatedUsbCamera& camera_;
    const std::uint8_t deviceNumber_;
    UMockdevIoctlBase* base_ = nullptr;
    bool gone_ = false;
    std::deque<Urb> pending_;
    std::map<UMockdevIoctlClient*, std::deque<Urb>> completed_;
    UMockdevIoctlClient* owner_ = nullptr;
    std::set<UMockdevIoctlClient*> known_;
    std::set<UMockdevIoctlClient*> closed_;
};

} // namespace lumeport::sim
