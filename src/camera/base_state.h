#pragma once

#include "camera/ptp_request_delegate.h"
#include "display/decoded_image.h"
#include "display/display_pixel_buffer_list.h"
#include "display/display_size.h"
#include "display/pixel_buffer.h"
#include "display/status_screen.h"
#include "ptp/live_view_prohibition_condition_options.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace lumeport {

// The status screen for a set of reasons the camera gives for refusing live
// view. The first matching rule wins, so of several conditions the more
// pressing one is shown (a hot camera with a low battery shows the
// temperature screen). No reason at all gives the default screen.
StatusScreen prohibitionConditionScreen(LiveViewProhibitionConditionOptions options);

// What every live-view state shares: the weak way back to its strategy, the
// display size and the state's own status pixel buffers, each built the
// first time it is asked for and then kept for the life of the state.
class BaseState : public std::enable_shared_from_this<BaseState> {
public:
    virtual ~BaseState() = default;
    BaseState(const BaseState&) = delete;
    BaseState& operator=(const BaseState&) = delete;

    std::shared_ptr<PTPRequestDelegate> ptpDelegate() const { return ptpDelegate_.load().lock(); }
    void setPtpDelegate(std::weak_ptr<PTPRequestDelegate> delegate) { ptpDelegate_.store(std::move(delegate)); }

    Size displaySize() const { return displaySize_; }

    // The default screen; the same buffer object on every read of this state.
    PixelBufferRef defaultPixelBuffer();
    // Plain opaque black; the same buffer object on every read of this state.
    PixelBufferRef blackPixelBuffer();
    // The status screen for these conditions (prohibitionConditionScreen),
    // from this state's buffer list.
    PixelBufferRef prohibitionConditionPixelBuffer(LiveViewProhibitionConditionOptions options);
    // The buffer of a status screen, from this state's buffer list (the
    // default screen is defaultPixelBuffer).
    PixelBufferRef statusPixelBuffer(StatusScreen screen);
    // A new display-size buffer holding the image centred on black; plain
    // black without an image.
    PixelBufferRef createDisplayPixelBuffer(const std::shared_ptr<const DecodedImage>& image) const;

protected:
    BaseState() = default;

    // A weak reference to this state as its concrete type, for completions:
    // they must not keep a replaced state alive.
    template <class State>
    std::weak_ptr<State> weakSelf() {
        return std::static_pointer_cast<State>(shared_from_this());
    }

private:
    // The state's buffer list, made on first use. Callers hold listMutex_.
    DisplayPixelBufferList& pixelBufferList();

    std::atomic<std::weak_ptr<PTPRequestDelegate>> ptpDelegate_;
    const Size displaySize_ = kDisplaySize;
    // Status buffers are read on the frame queue and, rarely, elsewhere; the
    // lock only guards their first creation.
    std::mutex listMutex_;
    std::optional<DisplayPixelBufferList> pixelBufferList_;
    PixelBufferRef defaultPixelBuffer_;
    PixelBufferRef blackPixelBuffer_;
};

} // namespace lumeport
