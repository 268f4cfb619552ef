/*
 * Builds pixel buffers on first request and keeps them, drawing each screen's picture from the
 * image list; an absent picture reaches PixelBuffer::create() as nullptr, just as for the black
 * buffer.
 */
#include "display/display_pixel_buffer_list.h"

namespace lumeport {

DisplayPixelBufferList::DisplayPixelBufferList(Size displaySize) : displaySize_(displaySize) {}

DisplayPixelBufferList::DisplayPixelBufferList(Size displaySize, DisplayImageList imageList)
    : displaySize_(displaySize), imageList_(std::move(imageList)) {}

PixelBufferRef DisplayPixelBufferList::pixelBuffer(StatusScreen screen) {
    auto& entry = buffers_.at(static_cast<std::size_t>(screen));
    // A null entry means not built yet, so building only once relies on create() returning a
    // buffer even without an image.
    if (!entry) entry = PixelBuffer::create(imageList_.image(screen), displaySize_);
    return entry;
}

PixelBufferRef DisplayPixelBufferList::blackPixelBuffer() {
    if (!blackBuffer_) blackBuffer_ = PixelBuffer::create(nullptr, displaySize_);
    return blackBuffer_;
}

} // namespace lumeport
