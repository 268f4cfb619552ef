#pragma once

// The background application's view of the virtual camera on PipeWire.
//
// Devices are the distinct values of the node property "lumeport.device.uid"
// among the nodes of the graph; each gets a 32-bit ID that stays the same
// for the life of this object. A device's streams are its nodes ordered by
// "lumeport.stream.index" (source first, sink last), named by their node
// IDs. Every node is watched through a bound node proxy, so string
// properties of a stream are the last values its info events carried; a
// property "4cc_<selector>_<scope>_<element>" of a node is the media
// property with that address (the client list is "4cc_sink_glob_0000").
// A node announces a value only when it changes, so a listener registered
// on a node that already holds one is told once right away.
//
// The sink buffer queue is an output pw_stream that links itself to the
// sink node (target.object) and drives that little graph: every enqueued
// frame is copied into a free buffer and pushed out at once. A queue has
// room while a free buffer is available; a frame that finds none is dropped.
//
// One PipeWire thread loop runs all callbacks. Every call from another
// thread holds the loop's lock, waits only for PipeWire's answer to a sync
// while connecting or listing devices, and listener blocks are posted to
// the queue they were registered with. When the server cannot be reached
// every call fails (kNotRunning) and the next call tries to connect again.

#include "app/media_hardware.h"
#include "common/notice_latch.h"

#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pw_thread_loop;
struct pw_context;
struct pw_core;
struct pw_registry;
struct pw_buffer;
struct spa_dict;

namespace lumeport {

template <typename Owner>
struct PipeWireGraphEvents;

// Failure codes of the PipeWire media layer.
namespace pipewire_media_status {
inline constexpr MediaStatus kNotRunning = 0x73746F70;       // 'stop': no PipeWire server connection
inline constexpr MediaStatus kBadObject = 0x216F626A;        // '!obj': no such device or stream
inline constexpr MediaStatus kUnknownProperty = 0x77686F3F;  // 'who?': the object has no such property (yet)
inline constexpr MediaStatus kIllegalOperation = 0x6E6F7065; // 'nope': not possible in the current state
inline constexpr MediaStatus kUnspecified = 0x77686174;      // 'what': PipeWire refused the request
} // namespace pipewire_media_status

// The node property a media property address of a stream is published
// under: "4cc_" selector "_" scope "_" element as four decimal digits.
std::string pipewirePropertyKey(const MediaPropertyAddress& address);

class PipeWireMediaHardware final : public MediaHardware, public std::enable_shared_from_this<PipeWireMediaHardware> {
public:
    struct Options {
        // The PipeWire server to talk to; empty: the environment's default.
        std::string remoteName;
        // How long connecting and each answer to a sync may take.
        std::chrono::milliseconds timeout = std::chrono::seconds(2);
        // Called on PipeWire's thread when an established connection is
        // lost (the server went away); the next call reconnects all the same.
        std::function<void()> onConnectionLost;
    };

    // IDs given to devices start here, far above PipeWire's object IDs.
    static constexpr MediaObjectID kFirstDeviceID = 0x4C500001;

    static std::shared_ptr<PipeWireMediaHardware> create();
    static std::shared_ptr<PipeWireMediaHardware> create(Options options);
    ~PipeWireMediaHardware() override;
    PipeWireMediaHardware(const PipeWireMediaHardware&) = delete;
    PipeWireMediaHardware& operator=(const PipeWireMediaHardware&) = delete;

    MediaStatus getObjectListProperty(MediaObjectID object, const MediaPropertyAddress& address,
                                      std::vector<MediaObjectID>& objects) override;
    MediaStatus getStringProperty(MediaObjectID object, const MediaPropertyAddress& address,
                                  std::string& value) override;
    // The node property of that name, as the last info event carried it.
    MediaStatus getNamedStringProperty(MediaObjectID object, std::string_view name, std::string& value) override;
    MediaStatus copyBufferQueue(MediaObjectID stream, std::shared_ptr<SinkBufferQueue>& queue) override;
    MediaStatus startStream(MediaObjectID device, MediaObjectID stream) override;
    MediaStatus stopStream(MediaObjectID device, MediaObjectID stream) override;
    MediaStatus addPropertyListener(MediaObjectID object, const MediaPropertyAddress& address, DispatchQueue& queue,
                                    PropertyListenerBlock block, ListenerToken& token) override;
    // Always succeeds for a registered token, connected or not: removing
    // is bookkeeping of this object only.
    MediaStatus removePropertyListener(ListenerToken token) override;

    struct Node;
    struct SinkOutput;
    struct Listener;
    struct Hooks;
    class Queue;

private:
    explicit PipeWireMediaHardware(Options options);

    // All of these run with the loop locked.
    MediaStatus ensureConnected();
    bool connect();
    void disconnect();
    bool roundtrip();
    const Node* findStreamNode(MediaObjectID stream) const;
    std::optional<std::string> deviceUidOf(MediaObjectID device) const;
    MediaObjectID deviceIDFor(const std::string& uid);
    SinkOutput* findOutput(MediaObjectID stream);
    void failOutputsTargeting(std::uint32_t nodeID, const char* reason);
    void destroyOutput(std::uint64_t serial);
    void destroyOutputStream(SinkOutput& output);

    // Queue operations, by the queue's serial.
    int queueCount(std::uint64_t serial);
    MediaStatus queueEnqueue(std::uint64_t serial, const SampleBuffer& buffer);
    void queuePrepare(std::uint64_t serial, const PixelBufferRef& pixels);
    void takeReturnedBuffers(SinkOutput& output);
    void sendBuffer(SinkOutput& output, pw_buffer* buffer);

    // PipeWire loop callbacks.
    friend struct PipeWireMediaCallbacks;
    friend struct PipeWireGraphEvents<PipeWireMediaHardware>;
    friend struct PipeWireSinkFeedCallbacks;
    void onRegistryGlobal(std::uint32_t id, const char* type, const spa_dict* props);
    void onRegistryGlobalRemove(std::uint32_t id);
    void onNodeInfo(Node& node, const spa_dict* props);
    void onCoreDone(std::uint32_t id, int seq);
    void onCoreError(std::uint32_t id, int res, const char* message);
    void onOutputState(SinkOutput& output, int state, const char* error);
    void onOutputFormat(SinkOutput& output, std::uint32_t id, const void* param);
    void onOutputRemoveBuffer(SinkOutput& output, void* buffer);
    void notifyListeners(const Node& node, const std::map<std::string, std::string>& previous);

    // Tells the user once while PipeWire cannot be reached.
    NoticeLatch pipewireMissing_;
    Options options_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    std::unique_ptr<Hooks> hooks_;
    bool connectionLost_ = false;
    int pendingSync_ = 0;
    bool syncDone_ = false;

    std::map<std::uint32_t, std::unique_ptr<Node>> nodes_;
    std::map<std::string, MediaObjectID> deviceIDs_;
    MediaObjectID nextDeviceID_ = kFirstDeviceID;
    std::map<std::uint64_t, std::unique_ptr<SinkOutput>> outputs_;
    std::uint64_t nextOutputSerial_ = 1;
    std::map<ListenerToken, std::unique_ptr<Listener>> listeners_;
    ListenerToken nextToken_ = 1;
};

} // namespace lumeport
