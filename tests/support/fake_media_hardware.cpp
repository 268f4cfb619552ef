/*
 * Answers media-layer queries from plain maps that the test fills, and returns a negative status
 * where a map has no entry. Stream starts, stops and queue requests are only counted, while frames
 * land in a shared fake queue that the test can inspect. Status fields set beforehand make
 * enqueueing, starting or listening fail. Property changes reach listeners only through an
 * explicit notification, sent on the queue each listener registered with.
 */
#include "support/fake_media_hardware.h"

namespace lumeport {

MediaStatus FakeSinkBufferQueue::enqueue(SampleBuffer buffer) {
    // A refused buffer is not stored, so frames holds just those that were accepted.
    if (enqueueStatus != kMediaNoError) return enqueueStatus;
    frames.push_back(std::move(buffer));
    return kMediaNoError;
}

void FakeMediaHardware::publishDevice(const std::string& uid, std::vector<MediaObjectID> streamIDs,
                                      MediaObjectID device) {
    // Publishing the same device again replaces its UID and streams but lists its ID a second
    // time.
    devices.push_back(device);
    uids[device] = uid;
    streams[device] = std::move(streamIDs);
}

void FakeMediaHardware::setClientList(MediaObjectID stream, const std::string& list) {
    // Stored under object and selector, the same key getStringProperty() looks up. Setting it
    // notifies nobody; that takes a separate notifyClientList() call.
    strings[{stream, 0x73696E6B}] = list;
}

void FakeMediaHardware::notifyClientList(MediaObjectID stream) {
    for (auto& [token, listener] : listeners) {
        // Matches on the object alone, so a listener for another property of this stream is called
        // too, with its own address.
        if (listener.object != stream) continue;
        const MediaPropertyAddress address = listener.address;
        auto block = listener.block;
        // Block and address are captured by value, so the task does not depend on the listener
        // entry still existing when it runs.
        listener.queue->async([block, address] { block(1, &address); });
    }
}

MediaStatus FakeMediaHardware::getObjectListProperty(MediaObjectID object, const MediaPropertyAddress& address,
                                                     std::vector<MediaObjectID>& objects) {
    if (object == kMediaSystemObject && address.selector == media_selector::kHardwareDevices) {
        objects = devices;
        return kMediaNoError;
    }
    // After publishing device 10 with streams 11 and 12, asking for 10 gives both, while asking
    // for 11 falls through to -1.
    if (address.selector == media_selector::kDeviceStreams && streams.contains(object)) {
        objects = streams[object];
        return kMediaNoError;
    }
    return -1;
}

MediaStatus FakeMediaHardware::getStringProperty(MediaObjectID object, const MediaPropertyAddress& address,
                                                 std::string& value) {
    // A UID query for an unpublished object falls through to the general string map instead of
    // failing at once.
    if (address.selector == media_selector::kDeviceUID && uids.contains(object)) {
        value = uids[object];
        return kMediaNoError;
    }
    auto it = strings.find({object, address.selector});
    if (it == strings.end()) return -2;
    value = it->second;
    return kMediaNoError;
}

MediaStatus FakeMediaHardware::getNamedStringProperty(MediaObjectID object, std::string_view name,
                                                      std::string& value) {
    auto it = namedStrings.find(std::pair(object, std::string(name)));
    if (it == namedStrings.end()) return -2;
    value = it->second;
    return kMediaNoError;
}

MediaStatus FakeMediaHardware::copyBufferQueue(MediaObjectID, std::shared_ptr<SinkBufferQueue>& out) {
    ++queueCopies;
    // Every stream gets the same queue object, so frames sent to different streams end up in one
    // list.
    out = queue;
    return kMediaNoError;
}

MediaStatus FakeMediaHardware::startStream(MediaObjectID, MediaObjectID) {
    // A scripted failure is returned before counting, so starts covers successful starts only.
    if (startStatus != kMediaNoError) return startStatus;
    ++starts;
    return kMediaNoError;
}

MediaStatus FakeMediaHardware::stopStream(MediaObjectID, MediaObjectID) {
    ++stops;
    return kMediaNoError;
}

MediaStatus FakeMediaHardware::addPropertyListener(MediaObjectID object, const MediaPropertyAddress& address,
                                                   DispatchQueue& queue, PropertyListenerBlock block,
                                                   ListenerToken& token) {
    if (addListenerStatus != kMediaNoError) return addListenerStatus;
    // Tokens count up from 1 and are not reused after removal; a refused registration uses none
    // up.
    token = nextToken_++;
    // The queue is kept as a bare pointer, so it has to outlive the registration.
    listeners[token] = Listener{object, address, &queue, std::move(block)};
    return kMediaNoError;
}

MediaStatus FakeMediaHardware::removePropertyListener(ListenerToken token) {
    // erase() returns the number removed, so a second removal of the same token gives -3.
    return listeners.erase(token) ? kMediaNoError : -3;
}

} // namespace lumeport
