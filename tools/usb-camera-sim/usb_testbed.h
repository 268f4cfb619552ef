#pragma once

#include <functional>
#include <string>
#include <thread>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace lumeport::sim {

// A umockdev test bed with the GLib main loop that answers the emulated
// devices' ioctls on a thread of its own. Creating it points this
// process's UMOCKDEV_DIR at the bed, so that programs started from here
// under the preload library (and this process, when it runs under it)
// see the emulated devices in /sys and /dev.
class UsbTestbed {
public:
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    // Runs the call on the main-loop thread and waits for it.
    void run(const std::function<void()>& call);
    // Runs the call on the main-loop thread later.
    void post(std::function<void()> call);

    UMockdevTestbed* testbed() const { return testbed_; }
    GMainContext* context() const { return context_; }
    const std::string& rootDir() const { return rootDir_; }

private:
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    UMockdevTestbed* testbed_ = nullptr;
    std::string rootDir_;
    std::thread thread_;
};

// The path of umockdev's preload library, for LD_PRELOAD.
const char* umockdevPreloadLibrary();
// Unless this process already runs under the preload library, starts this
// program again under it with the same arguments (it does not return
// then); false when that failed.
bool restartUnderUmockdevPreload(char** argv);

} // namespace lumeport::sim
