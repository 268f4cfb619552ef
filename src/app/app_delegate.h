#pragma once

#include "app/instance_claim.h"
#include "app/v4l2_device_setup.h"
#include "common/bundle.h"
#include "common/thread_base.h"

#include <functional>
#include <memory>

namespace lumeport {

// The background application's delegate: refuses to run twice, registers
// the shared settings, answers a pending uninstall request and runs the
// three workers from launch to termination.
class AppDelegate {
public:
    struct Dependencies {
        // The shared instances of the three workers, taken in this order.
        std::function<std::shared_ptr<LPThreadBase>()> systemExtensionManager;
        std::function<std::shared_ptr<LPThreadBase>()> consoleUserMonitor;
        std::function<std::shared_ptr<LPThreadBase>()> streamManager;

        Bundle mainBundle;
        // Claims the one instance of this user session (the instances that
        // share the session's runtime folder); asked once, at launch.
        std::function<InstanceClaim()> claimInstance;
        // Asks the application to terminate: the termination handler runs,
        // then the process ends with exitStatus.
        std::function<void(int exitStatus)> terminate;

        std::function<void()> registerDefaults;
        std::function<bool()> isDeactivate;
        // Writes deactivateStatus = launched through to the shared suite.
        std::function<void()> reportLaunched;
        // What the machine lacks for the V4L2 camera device: the instance
        // that runs tells the user once per start how to add it. Optional.
        std::function<V4l2DeviceCheck()> checkV4l2Device;
    };

    explicit AppDelegate(Dependencies dependencies);

    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    bool applicationSupportsSecureRestorableState() const { return true; }

    // Another instance of this application runs in this user session (it
    // holds the session's instance claim), or the claim could not be tried
    // so that one might. Tells the user which one, or why.
    bool isAlreadyLaunching();

    const std::shared_ptr<LPThreadBase>& systemExtensionManager() const { return systemExtensionManager_; }
    const std::shared_ptr<LPThreadBase>& consoleUserMonitor() const { return consoleUserMonitor_; }
    const std::shared_ptr<LPThreadBase>& streamManager() const { return streamManager_; }

private:
    Dependencies dependencies_;
    const std::shared_ptr<LPThreadBase> systemExtensionManager_;
    const std::shared_ptr<LPThreadBase> consoleUserMonitor_;
    const std::shared_ptr<LPThreadBase> streamManager_;
    bool terminated_ = false;
    // The claim could not be tried: this copy ends with a failure status.
    bool claimRefused_ = false;
};

} // namespace lumeport
