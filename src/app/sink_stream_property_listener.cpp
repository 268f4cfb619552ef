/*
 * Ties a change-listener registration in the media layer to the life of one object. create()
 * constructs the listener first and registers it second, and sets isActive_ only once the media
 * layer has accepted. deactivate() and the destructor go by that flag, so removal is tried only
 * for a registration that was made.
 */
#include "app/sink_stream_property_listener.h"

#include "common/log.h"

#include <string>

namespace lumeport {

SinkStreamPropertyListener::SinkStreamPropertyListener(std::shared_ptr<MediaHardware> hardware, MediaObjectID objectID,
                                                       MediaPropertyAddress address,
                                                       MediaHardware::PropertyListenerBlock block)
    : hardware_(std::move(hardware)), objectID_(objectID), address_(address), block_(std::move(block)) {}

std::unique_ptr<SinkStreamPropertyListener>
SinkStreamPropertyListener::create(std::shared_ptr<MediaHardware> hardware, MediaObjectID objectID,
                                   MediaPropertyAddress address, MediaHardware::PropertyListenerBlock block) {
    // The constructor is private, which std::make_unique could not reach, hence the plain new.
    std::unique_ptr<SinkStreamPropertyListener> listener(
        new SinkStreamPropertyListener(std::move(hardware), objectID, address, std::move(block)));
    const MediaStatus status = listener->hardware_->addPropertyListener(
        listener->objectID_, listener->address_, serialDispatchQueue(), listener->block_, listener->token_);
    if (status != kMediaNoError) {
        Log::error("AddPropertyListener failed: " + std::to_string(status));
        // isActive_ is still false, so the destructor run by this return asks for no removal.
        return nullptr;
    }
    Log::info("AddPropertyListener success: " + std::to_string(status));
    listener->isActive_ = true;
    return listener;
}

SinkStreamPropertyListener::~SinkStreamPropertyListener() {
    if (isActive_) deactivate();
}

bool SinkStreamPropertyListener::deactivate() {
    if (!isActive_) return true;
    const MediaStatus status = hardware_->removePropertyListener(token_);
    if (status != kMediaNoError) {
        Log::error("RemovePropertyListener failed: " + std::to_string(status));
        // isActive_ stays true, so a later call, at the latest the destructor's, tries the removal
        // again.
        return false;
    }
    Log::info("RemovePropertyListener success: " + std::to_string(status));
    isActive_ = false;
    return true;
}

} // namespace lumeport
