#pragma once

#include "app/capture_device_discovery.h"
#include "app/extension_host.h"

#include <memory>
#include <mutex>
#include <vector>

namespace lumeport {

// Records submitted requests (from any thread) and lets a test answer them
// through their delegates, as the real host would on the main queue.
class FakeExtensionHost final : public ExtensionHost {
public:
    void submitRequest(std::shared_ptr<ExtensionRequest> request) override;

    std::vector<std::shared_ptr<ExtensionRequest>> submitted() const;
    std::vector<std::shared_ptr<ExtensionRequest>> submitted(ExtensionRequest::Kind kind) const;
    std::size_t count(ExtensionRequest::Kind kind) const { return submitted(kind).size(); }
    // The latest submitted request of that kind; fails the test when none.
    std::shared_ptr<ExtensionRequest> last(ExtensionRequest::Kind kind) const;
    void clear();

    // Answers through the delegate of the latest request of the kind.
    void foundProperties(const std::vector<ExtensionProperties>& properties);
    void finish(ExtensionRequest::Kind kind, ExtensionRequestResult result);
    void fail(ExtensionRequest::Kind kind, long code, const std::string& description);
    ExtensionReplacementAction askReplacement(const ExtensionProperties& existing,
                                              const ExtensionProperties& replacement);

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<ExtensionRequest>> submitted_;
};

// Video devices a test makes visible; counts the look-ups.
class FakeCaptureDeviceDiscovery final : public CaptureDeviceDiscovery {
public:
    std::vector<std::string> videoDeviceNames() override;
    void setNames(std::vector<std::string> names);
    int lookups() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> names_;
    int lookups_ = 0;
};

// An installed copy as the host reports it.
ExtensionProperties installedExtension(std::string shortVersion, std::string version, bool enabled,
                                       bool awaitingApproval = false, bool uninstalling = false);

} // namespace lumeport
