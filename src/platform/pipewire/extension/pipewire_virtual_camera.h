#pragma once

// The virtual camera on PipeWire: the source stream is an output pw_stream
// whose node is a "Video/Source" that video applications link to; the sink
// stream is an input pw_stream whose node is a "Video/Sink" that the
// background application's output stream links to. The connected clients
// are the PipeWire clients owning a node linked to either of them.

#include "display/client_pixel_format.h"
#include "display/sized_frames.h"
#include "extension/frame_output.h"
#include "extension/virtual_camera_host.h"
#include "platform/pipewire/extension/pipewire_link_graph.h"
#include "platform/pipewire/extension/serving_watch.h"

#include <spa/param/video/raw.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_registry;
struct pw_stream;
struct pw_buffer;
struct spa_hook;
struct spa_pod;
struct spa_source;
struct spa_dict;
struct pw_stream_events;

namespace lumeport {

class DispatchQueue;
class DispatchTimerSource;
template <typename Owner>
struct PipeWireGraphEvents;

// How many descriptors a link to the camera may hold (the peer's wake-up
// event and shared state, with room for its share of the buffers), how
// many more the process may hold beside them, and for how long more may
// stay open before the camera counts as broken.
inline constexpr std::size_t kDescriptorsPerLink = 4;
inline constexpr std::size_t kSpareDescriptors = 64;
inline constexpr ServingWatch::Clock::duration kAllowedDescriptorExcess = std::chrono::seconds(2);

class PipeWireVirtualCamera final : public VirtualCameraHost,
                                    public std::enable_shared_from_this<PipeWireVirtualCamera> {
public:
    struct Options {
        std::string sourceNodeName;
        std::string sinkNodeName;
        // Called on the client queue when the server connection is lost.
        std::function<void(const std::string& reason)> onConnectionLost;
        // Called on the client queue, once, when a stream stopped serving
        // the clients linked to it (virtual_camera_serving.cpp): the process
        // should end so that it is started afresh.
        std::function<void(const std::string& reason)> onServingStopped;
        // The status and default screens drawn for the other client sizes;
        // without them a screen is scaled like a live picture.
        std::shared_ptr<ScreenArtwork> screens;
        PictureFit pictureFit = PictureFit::Fit;
    };

    static std::shared_ptr<PipeWireVirtualCamera> create(Options options);
    ~PipeWireVirtualCamera() override;

    // Connects to the PipeWire server of the environment. A failure is kept
    // and answered by addDevice(); streams added before are not created.
    std::optional<HostError> connect();
    // Removes the streams, disconnects and stops calling the sources. Safe
    // to call twice; the destructor calls it.
    void shutdown();

    // How pictures fill client frames of another aspect ratio, from the
    // next frame on.
    void setPictureFit(PictureFit fit);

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
    bool addReaderReportingOutput(const std::string& sourceStreamID,
                                  std::shared_ptr<ReaderReportingOutput> output) override;

    // The PipeWire node id of a stream once published (tests, diagnostics).
    std::optional<std::uint32_t> nodeID(const std::string& streamID) const;
    // How many clients the server recorded under the process ID, as the
    // registry shows them now.
    std::size_t recordedClientCount(int processIdentifier) const;

    // How often the clients running a stream are asked again whether they
    // may (StreamSource::stillAuthorized).
    static constexpr std::chrono::milliseconds kReauthorizationInterval{1500};

    struct Stream;
    struct FormatStream;
    struct Listeners;
    // Nodes of other clients taking the camera's names
    // (virtual_camera_impostors.cpp).
    struct ImpostorGuard;
    // A source stream or format stream as an output of the camera
    // (virtual_camera_frames.cpp).
    class StreamOutput;

private:
    explicit PipeWireVirtualCamera(Options options);

    Stream* findStream(const std::string& streamID) const;
    std::optional<HostError> createStream(Stream& stream);
    void waitForStreamSettled(Stream& stream);
    ConsumedSampleBuffer takeSinkFrame(Stream& stream);
    // Writes a frame of ARGB rows into a free buffer of the source and
    // queues it; false when no buffer is free or it cannot hold the frame.
    bool writeSourceFrame(Stream& source, const ArgbFrame& frame, std::int64_t presentationTimeNanos);
    // Copies the sink frame straight into a buffer of the source and sends it.
    void relaySinkFrame(Stream& sink, pw_buffer* buffer);
    // Hands a frame of the source to each of its outputs that has readers,
    // at the size each one streams.
    void deliverFrame(const Stream& source, OutputFrame frame);

    static const pw_stream_events& streamEvents();

    // The camera's streams for clients of other formats
    // (client_format_streams.cpp).
    void addFormatStream(Stream& source);
    bool createFormatStream(Stream& stream, const Stream& source);
    // Adds format streams until each camera has its idle ones in reserve
    // (or the most there may be).
    void keepIdleFormatStreams();
    void destroyFormatStreams();
    bool isFormatStream(const Stream& stream) const;
    // Shows on the stream's node the format it streams in; on a format
    // stream without links, none: it takes the next client's format.
    void publishStreamedFormat(Stream& stream);
    // A stream or format stream by its node name.
    Stream* findStreamByNodeName(const std::string& nodeName) const;
    // Brings one stream's links in line with the graph, has new ones
    // authorized and adds their clients to linkedClients; whether one is
    // authorized.
    bool reconcileLinks(Stream& stream, std::vector<ExtensionClient>& linkedClients);
    // Adds the readers of the outputs that report their own to
    // linkedClients, has new ones authorized and publishes who reads the
    // V4L2 device; whether one of source's outputs is read.
    bool reconcileReaders(Stream& source, std::vector<ExtensionClient>& linkedClients);
    // Lets the outputs that report their own readers go and stops their
    // watching.
    void stopReaderOutputs();

    // PipeWire loop callbacks.
    friend struct PipeWireCallbacks;
    friend struct PipeWireGraphEvents<PipeWireVirtualCamera>;
    void onStreamState(Stream& stream, int state, const char* error);
    void onStreamFormat(Stream& stream, std::uint32_t id, const spa_pod* param);
    void onSourceProcess(Stream& stream);
    void onSinkProcess(Stream& stream);
    void onRemoveBuffer(Stream& stream, pw_buffer* buffer);
    void onRegistryGlobal(std::uint32_t id, const char* type, const spa_dict* props);
    void onRegistryGlobalRemove(std::uint32_t id);
    void onCoreError(std::uint32_t id, int res, const char* message);

    // Keeps the nodes of other clients that take the camera's names away
    // from the video streams asking for the camera and shows them on the
    // source node (virtual_camera_impostors.cpp).
    friend struct ImpostorCallbacks;
    void watchGlobalForImpostors(std::uint32_t id, const char* type, const spa_dict* props);
    void forgetGlobalForImpostors(std::uint32_t id);
    void guardAgainstImpostors();
    void stopImpostorGuard();

    // Brings link authorization, started streams and the client list in
    // line with the graph. Runs on the PipeWire loop.
    void reconcile();
    // Has reconcile() run once the loop has handled the events that came
    // with this one: a burst of clients brings thousands of graph events,
    // and reconciling after each of them would keep the loop from the
    // server's messages.
    void scheduleReconcile();
    void finishAuthorization(Stream& stream, std::uint32_t linkID, bool authorized);
    // Asks the owners of the streams again about every authorized link and
    // ends the links they no longer authorize. Runs on the client queue.
    void reauthorizeLinks();

    // Once a second on the PipeWire loop, whether every stream still serves
    // its clients (virtual_camera_serving.cpp).
    void startServingCheck();
    void stopServingCheck();
    void checkServing();
    void releaseServerNode(Stream& stream);
    void postToClientQueue(std::function<void()> work);

    Options options_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    std::unique_ptr<Listeners> listeners_;
    std::unique_ptr<ImpostorGuard> impostorGuard_;
    std::optional<HostError> connectionError_;
    bool shutDown_ = false;

    std::weak_ptr<ProviderSource> provider_;
    std::vector<std::unique_ptr<Stream>> streams_;
    std::vector<std::unique_ptr<FormatStream>> formatStreams_;
    bool addingFormatStreams_ = false;
    spa_source* servingCheck_ = nullptr;
    // The descriptors open while no client was linked (the fewest seen),
    // and whether more than the links account for stay open.
    std::optional<std::size_t> quietDescriptors_;
    ServingWatch descriptorsHeld_{kAllowedDescriptorExcess};
    spa_source* reconcileEvent_ = nullptr;
    bool servingStopped_ = false;
    // The frame being delivered at each size an output streams.
    SizedFrames sizedFrames_;
    // The outputs that report their own readers, with the source they serve.
    struct ReaderOutput {
        Stream* source = nullptr;
        std::shared_ptr<ReaderReportingOutput> output;
    };
    std::vector<ReaderOutput> readerOutputs_;
    PipeWireLinkGraph graph_;
    // Clients with a link to one of the streams, in the order they came;
    // written on the loop, read from any thread.
    mutable std::mutex clientsMutex_;
    std::vector<ExtensionClient> connectedClients_;

    std::shared_ptr<DispatchQueue> clientQueue_;
    std::shared_ptr<DispatchTimerSource> reauthorizationTimer_;
};

} // namespace lumeport
