/*
 * Stands between the extension's logic and a test: what the logic registers, sends and announces
 * gathers in lists that the getters return as copies, and buffers queued with enqueueIntoSink()
 * leave through consumeSampleBuffer(). One mutex guards the private state. Calls out to the
 * provider or to a completion are made after it is released, so they may call back into this host.
 * The provider hears of clients only if setProviderSource() came before they connect or
 * disconnect.
 */
#include "support/fake_virtual_camera_host.h"

#include <algorithm>
#include <utility>

namespace lumeport {

void FakeVirtualCameraHost::setProviderSource(std::weak_ptr<ProviderSource> provider) {
    std::lock_guard lock(mutex_);
    // Held weakly, so this host does not keep the provider alive.
    provider_ = std::move(provider);
}

std::optional<HostError> FakeVirtualCameraHost::addStream(const DeviceDescription&, const StreamDescription& stream) {
    std::lock_guard lock(mutex_);
    // The error is not cleared here: further calls fail too until the test resets it. A refused
    // stream is not recorded.
    if (addStreamError) return addStreamError;
    streams_.push_back(stream);
    return std::nullopt;
}

std::optional<HostError> FakeVirtualCameraHost::addDevice(const DeviceDescription& device) {
    std::lock_guard lock(mutex_);
    if (addDeviceError) return addDeviceError;
    devices_.push_back(device);
    return std::nullopt;
}

std::vector<ExtensionClient> FakeVirtualCameraHost::connectedClients() const {
    std::lock_guard lock(mutex_);
    return clients_;
}

void FakeVirtualCameraHost::notifyStreamPropertiesChanged(const std::string& streamID,
                                                          const std::map<std::string, std::string>& properties) {
    std::lock_guard lock(mutex_);
    notifications_.push_back({streamID, properties});
}

void FakeVirtualCameraHost::send(const std::string& streamID, const SampleBuffer& buffer, std::uint64_t hostTimeNanos) {
    std::lock_guard lock(mutex_);
    sent_.push_back({streamID, buffer, hostTimeNanos});
}

void FakeVirtualCameraHost::consumeSampleBuffer(const std::string& streamID, const ExtensionClient& client,
                                                const ConsumeCompletion& completion) {
    ConsumedSampleBuffer consumed;
    {
        std::lock_guard lock(mutex_);
        // Noted before the outcome is known, so requests that fail or find the sink empty are
        // listed as well.
        consumeRequests_.push_back(client);
        if (consumeError_) {
            // The error is used up by this one request, and the sink's queue is left untouched, so
            // the next request gets the buffer that was waiting.
            consumed.error = std::exchange(consumeError_, std::nullopt);
        } else if (auto& queue = sinkQueues_[streamID]; !queue.empty()) {
            consumed.sampleBuffer = queue.front();
            queue.pop_front();
            // One counter serves all sinks and starts at 1. Failed and empty requests do not use
            // up a number.
            consumed.sequenceNumber = ++sequence_;
            // Worked out after the pop, so it speaks of what is left: with two buffers queued, the
            // first request reports true and the second false.
            consumed.hasMoreSampleBuffers = !queue.empty();
        }
    }
    // Called in every case, also when the sink was empty, and on the calling thread. With the lock
    // released, the completion may ask for the next buffer straight away.
    completion(consumed);
}

void FakeVirtualCameraHost::notifyScheduledOutputChanged(const std::string&, const ScheduledOutput& output) {
    std::lock_guard lock(mutex_);
    // The stream ID is dropped, so the outputs of different streams share one list in order of
    // arrival.
    scheduled_.push_back(output);
}

bool FakeVirtualCameraHost::setSinkRelay(const std::string& sinkStreamID,
                                         const std::optional<std::string>& sourceStreamID) {
    std::lock_guard lock(mutex_);
    // A refusal leaves relays set earlier in place.
    if (!relaysSinkFrames) return false;
    // No source means the relay ends; ending one that was never set does nothing and still
    // succeeds.
    if (sourceStreamID)
        relays_[sinkStreamID] = *sourceStreamID;
    else
        relays_.erase(sinkStreamID);
    return true;
}

std::optional<std::string> FakeVirtualCameraHost::relayTarget(const std::string& sinkStreamID) const {
    std::lock_guard lock(mutex_);
    const auto found = relays_.find(sinkStreamID);
    if (found == relays_.end()) return std::nullopt;
    return found->second;
}

void FakeVirtualCameraHost::connectClient(const ExtensionClient& client) {
    std::shared_ptr<ProviderSource> provider;
    {
        std::lock_guard lock(mutex_);
        // Listed before the provider is told, so connectedClients() already includes the client
        // when asked from within connect().
        clients_.push_back(client);
        // The strong reference keeps the provider alive through the call below. If it is already
        // gone, the client is still listed but nobody is told.
        provider = provider_.lock();
    }
    if (provider) provider->connect(client);
}

void FakeVirtualCameraHost::disconnectClient(const ExtensionClient& client) {
    std::shared_ptr<ProviderSource> provider;
    {
        std::lock_guard lock(mutex_);
        // Removes every equal entry, so a client connected twice is gone after one disconnect, and
        // is gone before the provider hears of it.
        std::erase(clients_, client);
        provider = provider_.lock();
    }
    if (provider) provider->disconnect(client);
}

void FakeVirtualCameraHost::enqueueIntoSink(const std::string& streamID, SampleBuffer buffer) {
    std::lock_guard lock(mutex_);
    sinkQueues_[streamID].push_back(std::move(buffer));
}

void FakeVirtualCameraHost::failNextConsume(HostError error) {
    std::lock_guard lock(mutex_);
    // Holds a single error: a second call before the next consume replaces the first.
    consumeError_ = std::move(error);
}

std::shared_ptr<StreamSource> FakeVirtualCameraHost::streamSource(const std::string& streamID) const {
    std::lock_guard lock(mutex_);
    for (const auto& stream : streams_) {
        // The first stream with this ID decides. The result is null when its source has been
        // destroyed, just as for an unknown ID.
        if (stream.streamID == streamID) return stream.source.lock();
    }
    return nullptr;
}

std::vector<StreamDescription> FakeVirtualCameraHost::streams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::vector<DeviceDescription> FakeVirtualCameraHost::devices() const {
    std::lock_guard lock(mutex_);
    return devices_;
}

std::vector<FakeVirtualCameraHost::SentFrame> FakeVirtualCameraHost::sentFrames() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::vector<FakeVirtualCameraHost::PropertyNotification> FakeVirtualCameraHost::propertyNotifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
}

std::vector<ScheduledOutput> FakeVirtualCameraHost::scheduledOutputs() const {
    std::lock_guard lock(mutex_);
    return scheduled_;
}

std::vector<ExtensionClient> FakeVirtualCameraHost::consumeRequests() const {
    std::lock_guard lock(mutex_);
    return consumeRequests_;
}

std::size_t FakeVirtualCameraHost::waitingInSink(const std::string& streamID) const {
    std::lock_guard lock(mutex_);
    // Looked up with find() because operator[] would add an empty queue and cannot be used in a
    // const method.
    auto queue = sinkQueues_.find(streamID);
    return queue == sinkQueues_.end() ? 0 : queue->second.size();
}

} // namespace lumeport
