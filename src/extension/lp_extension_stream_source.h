#pragma once

#include "extension/extension_environment.h"
#include "extension/virtual_camera_host.h"

#include <atomic>
#include <memory>
#include <string>

namespace lumeport {

class LPExtensionDevice;

// Owner of the source stream that video applications read. Every client
// may start it; start and stop go to the device, which decides what is sent.
class LPExtensionStreamSource final : public StreamSource,
                                      public std::enable_shared_from_this<LPExtensionStreamSource> {
public:
    LPExtensionStreamSource(std::string localizedName, std::string streamID, StreamFormat streamFormat,
                            std::weak_ptr<LPExtensionDevice> device, ExtensionEnvironment environment);

    // The stream as published on the host.
    StreamDescription streamDescription() const;
    const std::string& streamID() const { return streamID_; }

    std::vector<StreamFormat> formats() const override;
    std::set<StreamProperty> availableProperties() const override;
    StreamProperties streamProperties(const std::set<StreamProperty>& properties) const override;
    void setStreamProperties(const StreamProperties& properties) override;
    bool authorizedToStartStream(const ExtensionClient& client) override;
    void startStream() override;
    void stopStream() override;

    int activeFormatIndex() const { return activeFormatIndex_.load(); }

private:
    std::shared_ptr<LPExtensionDevice> deviceSource() const;

    const std::string localizedName_;
    const std::string streamID_;
    const std::weak_ptr<LPExtensionDevice> device_;
    const StreamFormat streamFormat_;
    const ExtensionEnvironment environment_;
    std::atomic<int> activeFormatIndex_{0};
};

// The text of the client-list property: the process IDs of the clients in
// decimal, in their order, joined by ",".
std::string clientListText(const std::vector<ExtensionClient>& clients);

} // namespace lumeport
