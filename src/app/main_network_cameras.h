#pragma once

// The network-camera part of corvane-lumeport's main(): the commands that
// keep the list of remembered cameras, and the running instance's watch of
// the addresses on that list.

#include "common/dispatch_queue.h"
#include "platform/ptpip/ptpip_device_browser.h"
#include "platform/ptpip/ptpip_endpoint.h"

#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumeport {

class JsonFileSettingsStorage;
class SettingsStorageWatch;

// The usage lines of the commands below.
extern const char* const kNetworkCameraUsage;

// Runs --add-camera ADDRESS, --remove-camera ADDRESS and --list-cameras
// (any number of them, in the order given, and no other option). nullopt
// when none of them is among the arguments; otherwise the exit status. All
// addresses are checked before anything is stored.
std::optional<int> runNetworkCameraCommand(int argc, char** argv, std::ostream& out, std::ostream& err);

// The running instance's network cameras: the remembered ones, followed
// while the list changes, then those given with --camera for this run. It
// reports what it sees at each address in the session's runtime folder.
class NetworkCameraWatch : public std::enable_shared_from_this<NetworkCameraWatch> {
public:
    static std::shared_ptr<NetworkCameraWatch> start(std::vector<PtpIpEndpoint> forThisRun,
                                                     std::shared_ptr<DispatchQueue> cameraQueue);
    ~NetworkCameraWatch();

    std::shared_ptr<PtpIpDeviceBrowser> browser() const { return browser_; }

private:
    NetworkCameraWatch(std::vector<PtpIpEndpoint> forThisRun, std::shared_ptr<DispatchQueue> cameraQueue);
    void follow(const std::vector<std::string>& remembered);
    void report(const std::vector<PtpIpEndpointState>& states);

    const std::vector<PtpIpEndpoint> forThisRun_;
    const std::shared_ptr<PtpIpDeviceBrowser> browser_;
    std::shared_ptr<JsonFileSettingsStorage> listStorage_;
    std::shared_ptr<JsonFileSettingsStorage> statusStorage_;
    std::unique_ptr<SettingsStorageWatch> listWatch_;

    std::mutex mutex_;
    std::vector<std::string> remembered_;
    std::vector<std::string> watched_;
    bool followed_ = false;
    std::string lastReport_;
};

} // namespace lumeport
