#pragma once

// The application side of the virtual camera: devices, their streams,
// properties with change listeners, and the sink stream's buffer queue.
// The PipeWire backend implements it; tests use an in-memory fake.

#include "common/dispatch_queue.h"
#include "display/sample_buffer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumeport {

using MediaObjectID = std::uint32_t;
// 0 is success; anything else is a failure code of the backend.
using MediaStatus = std::int32_t;

inline constexpr MediaObjectID kMediaSystemObject = 1;
inline constexpr MediaStatus kMediaNoError = 0;

// A property: selector, scope and element, each a four-character code or
// number as the media layer names them.
struct MediaPropertyAddress {
    std::uint32_t selector = 0;
    std::uint32_t scope = 0;
    std::uint32_t element = 0;
    bool operator==(const MediaPropertyAddress&) const = default;
};

// The four-character codes the application reads.
namespace media_selector {
inline constexpr std::uint32_t kHardwareDevices = 0x64657623; // 'dev#'
inline constexpr std::uint32_t kDeviceUID = 0x75696420;       // 'uid '
inline constexpr std::uint32_t kDeviceStreams = 0x73746D23;   // 'stm#'
inline constexpr std::uint32_t kScopeGlobal = 0x676C6F62;     // 'glob'
inline constexpr std::uint32_t kElementMain = 0;
} // namespace media_selector

// The buffer queue of the sink stream.
class SinkBufferQueue {
public:
    virtual ~SinkBufferQueue() = default;
    virtual int count() const = 0;
    virtual int capacity() const = 0;
    // Hands the frame to the queue's consumer.
    virtual MediaStatus enqueue(SampleBuffer buffer) = 0;
    // A frame that is about to be enqueued: the queue may write it into a
    // free buffer now, so that its enqueue only hands that buffer on.
    virtual void prepare(const PixelBufferRef& pixels) { (void)pixels; }
};

class MediaHardware {
public:
    using ListenerToken = std::uint64_t;
    // Called with the number of changed addresses and the addresses.
    using PropertyListenerBlock = std::function<void(std::uint32_t count, const MediaPropertyAddress* addresses)>;

    virtual ~MediaHardware() = default;

    // A property holding a list of object IDs ('dev#' of the system object,
    // 'stm#' of a device).
    virtual MediaStatus getObjectListProperty(MediaObjectID object, const MediaPropertyAddress& address,
                                              std::vector<MediaObjectID>& objects) = 0;
    // A property holding one string ('uid ' of a device, custom properties).
    virtual MediaStatus getStringProperty(MediaObjectID object, const MediaPropertyAddress& address,
                                          std::string& value) = 0;
    // A string property the extension publishes under a name of its own
    // rather than an address (lp_const.h: the V4L2 readers and device of
    // the source stream). Fails like getStringProperty when it is absent.
    virtual MediaStatus getNamedStringProperty(MediaObjectID object, std::string_view name, std::string& value) = 0;

    virtual MediaStatus copyBufferQueue(MediaObjectID stream, std::shared_ptr<SinkBufferQueue>& queue) = 0;
    virtual MediaStatus startStream(MediaObjectID device, MediaObjectID stream) = 0;
    virtual MediaStatus stopStream(MediaObjectID device, MediaObjectID stream) = 0;

    // Registers block for changes of the property; notifications run on
    // queue.
    virtual MediaStatus addPropertyListener(MediaObjectID object, const MediaPropertyAddress& address,
                                            DispatchQueue& queue, PropertyListenerBlock block,
                                            ListenerToken& token) = 0;
    virtual MediaStatus removePropertyListener(ListenerToken token) = 0;
};

} // namespace lumeport
