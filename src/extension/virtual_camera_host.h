#pragma once

// The seam between the camera extension's logic and whatever publishes the
// virtual camera to video applications (PipeWire in production, an
// in-memory fake in tests). The logic creates a provider, one device and
// its two streams on the host; the host calls back into the sources below
// when clients connect and when streams start and stop.

#include "extension/stream_format.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace lumeport {

class ReaderReportingOutput;

// A process connected to the virtual camera.
struct ExtensionClient {
    // Identifies the connection on the host (two connections of one process
    // are two clients).
    std::uint64_t clientID = 0;
    int processIdentifier = 0;
    std::string description;

    friend bool operator==(const ExtensionClient&, const ExtensionClient&) = default;
};

struct HostError {
    std::string localizedDescription;
};

enum class StreamDirection {
    Source,
    Sink
};

enum class ProviderProperty {
    Name,
    Manufacturer
};
enum class DeviceProperty {
    TransportType,
    Model
};
enum class StreamProperty {
    ActiveFormatIndex,
    FrameDuration,
    CustomClientList,
    SinkBufferQueueSize,
    SinkBuffersRequiredForStartup,
};

struct ProviderProperties {
    std::optional<std::string> name;
    std::optional<std::string> manufacturer;
};

// Transport type of a virtual device, the four-character code 'virt'.
inline constexpr std::uint32_t kTransportTypeVirtual = 0x76697274;

struct DeviceProperties {
    std::optional<std::uint32_t> transportType;
    std::optional<std::string> model;
};

// Only the requested properties are filled in.
struct StreamProperties {
    std::optional<int> activeFormatIndex;
    std::optional<FrameDuration> frameDuration;
    std::optional<std::string> customClientList;
    std::optional<int> sinkBufferQueueSize;
    std::optional<int> sinkBuffersRequiredForStartup;
};

// What the host calls on the provider.
class ProviderSource {
public:
    virtual ~ProviderSource() = default;
    virtual void connect(const ExtensionClient& client) = 0;
    virtual void disconnect(const ExtensionClient& client) = 0;
    virtual std::set<ProviderProperty> availableProperties() const = 0;
    virtual ProviderProperties providerProperties(const std::set<ProviderProperty>& properties) const = 0;
};

// What the host calls on the device.
class DeviceSource {
public:
    virtual ~DeviceSource() = default;
    virtual std::set<DeviceProperty> availableProperties() const = 0;
    virtual DeviceProperties deviceProperties(const std::set<DeviceProperty>& properties) const = 0;
};

// What the host calls on a stream's owner.
class StreamSource {
public:
    virtual ~StreamSource() = default;
    virtual std::vector<StreamFormat> formats() const = 0;
    virtual std::set<StreamProperty> availableProperties() const = 0;
    virtual StreamProperties streamProperties(const std::set<StreamProperty>& properties) const = 0;
    virtual void setStreamProperties(const StreamProperties& properties) = 0;
    // Asked before a client may run the stream; a refused client's frames
    // never reach the stream.
    virtual bool authorizedToStartStream(const ExtensionClient& client) = 0;
    // Asked again every second or two for each authorized client while its
    // link lives; false ends the link. Clients of a stream that checks
    // nothing that can change keep theirs.
    virtual bool stillAuthorized(const ExtensionClient& client) {
        (void)client;
        return true;
    }
    virtual void startStream() = 0;
    virtual void stopStream() = 0;
};

struct DeviceDescription {
    std::string localizedName;
    std::string deviceID;
    std::weak_ptr<DeviceSource> source;
};

// A stream as the host publishes it. Its formats are what its source's
// formats() answers.
struct StreamDescription {
    std::string localizedName;
    std::string streamID;
    StreamDirection direction = StreamDirection::Source;
    std::weak_ptr<StreamSource> source;
};

// The frame the host hands out of a sink stream, with the sequence number
// that later reports it as shown.
struct ConsumedSampleBuffer {
    std::optional<SampleBuffer> sampleBuffer;
    std::uint64_t sequenceNumber = 0;
    bool hasMoreSampleBuffers = false;
    std::optional<HostError> error;
};
using ConsumeCompletion = std::function<void(const ConsumedSampleBuffer&)>;

// A frame the sink handed on, reported back to the host.
struct ScheduledOutput {
    std::uint64_t sequenceNumber = 0;
    std::uint64_t hostTimeNanos = 0;
};

// Thread safety: every operation may be called from any thread. The host
// calls the sources on its own client queue, never from inside one of
// these calls.
class VirtualCameraHost {
public:
    virtual ~VirtualCameraHost() = default;

    // The provider is the one object the host reports clients to.
    virtual void setProviderSource(std::weak_ptr<ProviderSource> provider) = 0;
    virtual std::optional<HostError> addStream(const DeviceDescription& device, const StreamDescription& stream) = 0;
    virtual std::optional<HostError> addDevice(const DeviceDescription& device) = 0;

    // Clients connected to any stream of the device, in the order they
    // connected.
    virtual std::vector<ExtensionClient> connectedClients() const = 0;

    // Publishes changed custom properties of a stream (key to text value).
    virtual void notifyStreamPropertiesChanged(const std::string& streamID,
                                               const std::map<std::string, std::string>& properties) = 0;
    // Sends a frame on a source stream, stamped with hostTimeNanos.
    virtual void send(const std::string& streamID, const SampleBuffer& buffer, std::uint64_t hostTimeNanos) = 0;
    // Takes the next frame the client fed into a sink stream, if any, and
    // calls completion with it before returning.
    virtual void consumeSampleBuffer(const std::string& streamID, const ExtensionClient& client,
                                     const ConsumeCompletion& completion) = 0;
    // Reports a consumed frame as handed on; the host gives it back to its
    // producer.
    virtual void notifyScheduledOutputChanged(const std::string& streamID, const ScheduledOutput& output) = 0;
    // While a source is named, the host hands each frame that arrives on the
    // sink stream to that source stream at once, stamped with the host time
    // of its arrival, and the sink's pulls find nothing; without one, frames
    // wait for the pulls. False when the host cannot relay on its own: the
    // logic then sends on what it pulls.
    virtual bool setSinkRelay(const std::string& sinkStreamID, const std::optional<std::string>& sourceStreamID) {
        (void)sinkStreamID;
        (void)sourceStreamID;
        return false;
    }
    // Adds an output of the source stream that reports its own readers
    // (the V4L2 device): it gets every frame the stream sends while it has
    // readers, and its readers are clients of the stream like the host's
    // own. False when the host feeds no such outputs.
    virtual bool addReaderReportingOutput(const std::string& sourceStreamID,
                                          std::shared_ptr<ReaderReportingOutput> output) {
        (void)sourceStreamID;
        (void)output;
        return false;
    }
};

} // namespace lumeport
