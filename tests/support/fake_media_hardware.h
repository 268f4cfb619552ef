#pragma once

#include "app/media_hardware.h"

#include <map>
#include <string>
#include <vector>

namespace lumeport {

// A sink queue with a fixed capacity that keeps what it is given.
class FakeSinkBufferQueue final : public SinkBufferQueue {
public:
    explicit FakeSinkBufferQueue(int capacity = 8) : capacity_(capacity) {}
    int count() const override { return static_cast<int>(frames.size()); }
    int capacity() const override { return capacity_; }
    MediaStatus enqueue(SampleBuffer buffer) override;
    void prepare(const PixelBufferRef& pixels) override { prepared.push_back(pixels); }

    std::vector<SampleBuffer> frames;
    std::vector<PixelBufferRef> prepared;
    MediaStatus enqueueStatus = kMediaNoError;

private:
    int capacity_;
};

// An in-memory media layer: devices with UIDs and stream lists, string
// properties, and listeners the test notifies by hand.
class FakeMediaHardware final : public MediaHardware {
public:
    struct Listener {
        MediaObjectID object;
        MediaPropertyAddress address;
        DispatchQueue* queue;
        PropertyListenerBlock block;
    };

    // Publishes the virtual camera: device 10 with the given streams.
    void publishDevice(const std::string& uid, std::vector<MediaObjectID> streams, MediaObjectID device = 10);
    void setClientList(MediaObjectID stream, const std::string& list);
    // Delivers a change of the client list to every listener of stream.
    void notifyClientList(MediaObjectID stream);

    MediaStatus getObjectListProperty(MediaObjectID object, const MediaPropertyAddress& address,
                                      std::vector<MediaObjectID>& objects) override;
    MediaStatus getStringProperty(MediaObjectID object, const MediaPropertyAddress& address,
                                  std::string& value) override;
    MediaStatus getNamedStringProperty(MediaObjectID object, std::string_view name, std::string& value) override;
    MediaStatus copyBufferQueue(MediaObjectID stream, std::shared_ptr<SinkBufferQueue>& queue) override;
    MediaStatus startStream(MediaObjectID device, MediaObjectID stream) override;
    MediaStatus stopStream(MediaObjectID device, MediaObjectID stream) override;
    MediaStatus addPropertyListener(MediaObjectID object, const MediaPropertyAddress& address, DispatchQueue& queue,
                                    PropertyListenerBlock block, ListenerToken& token) override;
    MediaStatus removePropertyListener(ListenerToken token) override;

    std::vector<MediaObjectID> devices;
    std::map<MediaObjectID, std::string> uids;
    std::map<MediaObjectID, std::vector<MediaObjectID>> streams;
    std::map<std::pair<MediaObjectID, std::uint32_t>, std::string> strings;
    // Properties by name (the source stream's V4L2 readers and device).
    std::map<std::pair<MediaObjectID, std::string>, std::string, std::less<>> namedStrings;
    std::shared_ptr<FakeSinkBufferQueue> queue = std::make_shared<FakeSinkBufferQueue>();
    std::map<ListenerToken, Listener> listeners;
    MediaStatus startStatus = kMediaNoError;
    MediaStatus addListenerStatus = kMediaNoError;
    int starts = 0;
    int stops = 0;
    int queueCopies = 0;

private:
    ListenerToken nextToken_ = 1;
};

} // namespace lumeport
