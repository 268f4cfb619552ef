#pragma once

#include "app/media_hardware.h"

#include <memory>

namespace lumeport {

// A registration of a change listener on one property of one object. It
// is removed by deactivate() or, at the latest, when the listener goes.
class SinkStreamPropertyListener {
public:
    // Registers block on serialDispatchQueue(); nullptr when the media
    // layer refuses.
    static std::unique_ptr<SinkStreamPropertyListener> create(std::shared_ptr<MediaHardware> hardware,
                                                              MediaObjectID objectID, MediaPropertyAddress address,
                                                              MediaHardware::PropertyListenerBlock block);
    ~SinkStreamPropertyListener();
    SinkStreamPropertyListener(const SinkStreamPropertyListener&) = delete;
    SinkStreamPropertyListener& operator=(const SinkStreamPropertyListener&) = delete;

    // Unregisters the block; false when the media layer refuses (the
    // listener then stays active).
    bool deactivate();

    MediaObjectID objectID() const { return objectID_; }
    const MediaPropertyAddress& address() const { return address_; }
    bool isActive() const { return isActive_; }

private:
    SinkStreamPropertyListener(std::shared_ptr<MediaHardware> hardware, MediaObjectID objectID,
                               MediaPropertyAddress address, MediaHardware::PropertyListenerBlock block);

    const std::shared_ptr<MediaHardware> hardware_;
    const MediaObjectID objectID_;
    const MediaPropertyAddress address_;
    const MediaHardware::PropertyListenerBlock block_;
    MediaHardware::ListenerToken token_ = 0;
    bool isActive_ = false;
};

} // namespace lumeport
