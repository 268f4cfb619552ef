#pragma once

// An in-memory host for the camera extension's logic: it records what the
// logic publishes and sends, lets a test connect clients, start and stop
// streams, and queue frames into the sink as a producer would.

#include "extension/virtual_camera_host.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace lumeport {

class FakeVirtualCameraHost final : public VirtualCameraHost {
public:
    struct SentFrame {
        std::string streamID;
        SampleBuffer buffer;
        std::uint64_t hostTimeNanos = 0;
    };
    struct PropertyNotification {
        std::string streamID;
        std::map<std::string, std::string> properties;
    };

    // Failures the next addStream/addDevice answer with.
    std::optional<HostError> addStreamError;
    std::optional<HostError> addDeviceError;
    // Whether the host takes relaying sink frames on itself.
    bool relaysSinkFrames = false;

    void setProviderSource(std::weak_ptr<ProviderSource> provider) override;
    std::optional<HostError> addStream(const DeviceDescription& device, const StreamDescription& stream) override;
    std::optional<HostError> addDevice(const DeviceDescription& device) override;
    std::vector<ExtensionClient> connectedClients() const override;
    void notifyStreamPropertiesChanged(const std::string& streamID,
                                       const std::map<std::string, std::string>& properties) override;
    void send(const std::string& streamID, const SampleBuffer& buffer, std::uint64_t hostTimeNanos) override;
    void consumeSampleBuffer(const std::string& streamID, const ExtensionClient& client,
                             const ConsumeCompletion& completion) override;
    void notifyScheduledOutputChanged(const std::string& streamID, const ScheduledOutput& output) override;
    bool setSinkRelay(const std::string& sinkStreamID, const std::optional<std::string>& sourceStreamID) override;

    // Test side.
    void connectClient(const ExtensionClient& client);
    void disconnectClient(const ExtensionClient& client);
    // The producer side of a sink: frames wait here until consumed.
    void enqueueIntoSink(const std::string& streamID, SampleBuffer buffer);
    void failNextConsume(HostError error);
    std::shared_ptr<StreamSource> streamSource(const std::string& streamID) const;

    std::vector<StreamDescription> streams() const;
    std::vector<DeviceDescription> devices() const;
    std::vector<SentFrame> sentFrames() const;
    std::vector<PropertyNotification> propertyNotifications() const;
    std::vector<ScheduledOutput> scheduledOutputs() const;
    // Which client each consume asked for.
    std::vector<ExtensionClient> consumeRequests() const;
    std::size_t waitingInSink(const std::string& streamID) const;
    // The source a sink's frames are relayed to, when relaying is taken.
    std::optional<std::string> relayTarget(const std::string& sinkStreamID) const;

private:
    mutable std::mutex mutex_;
    std::weak_ptr<ProviderSource> provider_;
    std::vector<StreamDescription> streams_;
    std::vector<DeviceDescription> devices_;
    std::vector<ExtensionClient> clients_;
    std::vector<SentFrame> sent_;
    std::vector<PropertyNotification> notifications_;
    std::vector<ScheduledOutput> scheduled_;
    std::vector<ExtensionClient> consumeRequests_;
    std::map<std::string, std::deque<SampleBuffer>> sinkQueues_;
    std::optional<HostError> consumeError_;
    std::uint64_t sequence_ = 0;
    std::map<std::string, std::string> relays_;
};

} // namespace lumeport
