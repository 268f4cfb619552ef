#pragma once

#include "extension/extension_environment.h"
#include "extension/lp_default_buffer_provider.h"
#include "extension/lp_extension_stream_sink.h"
#include "extension/lp_extension_stream_source.h"
#include "extension/virtual_camera_host.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumeport {

// The virtual camera device: its source and sink streams and the default
// frame generator, and the routing of frames to the source stream.
//
// While a consumer runs the source (sourcing) and nothing feeds the sink,
// the generator's default screen goes out; while the background application
// feeds the sink (sinking), its frames are relayed as they came, stamped
// with the host time at relay, and generated frames are dropped.
class LPExtensionDevice final : public DeviceSource, public std::enable_shared_from_this<LPExtensionDevice> {
public:
    // Creates the device and adds its source stream, then its sink stream,
    // to the host. A stream the host refuses ends the process with
    // "Failed to add stream: " and the host's reason.
    static std::shared_ptr<LPExtensionDevice> create(std::string localizedName, ExtensionEnvironment environment);

    // The one format of both streams: 32-bit ARGB, 1024 x 768, 1/60 s.
    static StreamFormat streamFormat();

    const DeviceDescription& deviceDescription() const { return device_; }

    std::set<DeviceProperty> availableProperties() const override;
    DeviceProperties deviceProperties(const std::set<DeviceProperty>& properties) const override;
    void setDeviceProperties(const DeviceProperties& properties);

    void startStreamingSource();
    void stopStreamingSource();
    void startStreamingSink();
    void stopStreamingSink();

    struct Stream {
        std::string streamID;
        std::shared_ptr<StreamSource> source;
    };
    // The device's streams in the device's order: source, sink.
    std::vector<Stream> streams() const;
    const std::shared_ptr<LPExtensionStreamSource>& streamSource() const { return streamSource_; }
    const std::shared_ptr<LPExtensionStreamSink>& streamSink() const { return streamSink_; }
    const std::shared_ptr<LPDefaultBufferProvider>& defaultBufferProvider() const { return defaultBufferProvider_; }

    bool sourcing() const { return sourcing_.load(); }
    bool sinking() const { return sinking_.load(); }
    std::uint32_t streamingCounter() const { return streamingCounter_.load(); }

private:
    LPExtensionDevice(std::string localizedName, ExtensionEnvironment environment);
    void initialize();
    void sendOnSource(const SampleBuffer& buffer, std::uint64_t hostTimeNanos);
    // Tells the host whether it relays sink frames to the source itself.
    void updateSinkRelay();
    // Lets the default screen generator's frames reach the source (they are
    // dropped there while the sink runs).
    void takeDefaultFrames();

    DeviceDescription device_;
    std::shared_ptr<LPExtensionStreamSource> streamSource_;
    std::shared_ptr<LPExtensionStreamSink> streamSink_;
    // The counter and flags are written by the host's client queue and read
    // on the timer queues.
    std::atomic<std::uint32_t> streamingCounter_{0};
    VideoFormatDescription videoDescription_;
    std::shared_ptr<LPDefaultBufferProvider> defaultBufferProvider_;
    std::atomic<bool> sourcing_{false};
    std::atomic<bool> sinking_{false};
    const ExtensionEnvironment environment_;
};

} // namespace lumeport
