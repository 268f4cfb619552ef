#pragma once

#include "common/run_loop.h"
#include "extension/extension_environment.h"
#include "extension/lp_extension_device.h"
#include "extension/virtual_camera_host.h"

#include <memory>

namespace lumeport {

// The provider of the virtual camera: it owns the one device, hears about
// clients connecting and leaving, and once a second publishes the process
// IDs of the connected clients on the source stream.
class LPExtensionProvider final : public ProviderSource, public std::enable_shared_from_this<LPExtensionProvider> {
public:
    static constexpr std::chrono::seconds kClientListInterval{1};

    // Creates the device "Corvane Lumeport", adds it to the host (a refusal
    // ends the process with "Failed to add device: " and the host's reason)
    // and schedules the client-list notification on mainLoop, which must
    // outlive the provider.
    static std::shared_ptr<LPExtensionProvider> create(RunLoop& mainLoop, ExtensionEnvironment environment);
    ~LPExtensionProvider() override;

    void connect(const ExtensionClient& client) override;
    void disconnect(const ExtensionClient& client) override;
    std::set<ProviderProperty> availableProperties() const override;
    ProviderProperties providerProperties(const std::set<ProviderProperty>& properties) const override;
    void setProviderProperties(const ProviderProperties& properties);

    // The once-a-second action: re-applies the source stream's properties
    // and publishes the client list on it.
    void notifySinkStreamPropertiesChanged();

    const std::shared_ptr<LPExtensionDevice>& deviceSource() const { return deviceSource_; }

private:
    LPExtensionProvider(RunLoop& mainLoop, ExtensionEnvironment environment);
    void initialize();
    void publishClientListSoon();

    std::shared_ptr<LPExtensionDevice> deviceSource_;
    RunLoop& mainLoop_;
    RunLoop::TimerId clientListTimer_ = 0;
    const ExtensionEnvironment environment_;
};

} // namespace lumeport
