#pragma once

#include "camera/base_state.h"
#include "camera/live_view_state.h"
#include "camera/ptp_answer.h"

#include <atomic>
#include <string_view>
#include <utility>

namespace lumeport {

// The request flag of a state that talks to the camera: set while the state
// may send, cleared while its command is outstanding. execute() takes it,
// the last completion of the exchange sets it back.
class RequestFlag {
public:
    // Clears the flag; true when it was set (the caller may send now).
    bool take() { return flag_.exchange(false); }
    void setBack() { flag_.store(true); }
    bool isSet() const { return flag_.load(); }

private:
    std::atomic<bool> flag_{true};
};

// A completion that hands the response and the data to `handler` as a
// PTPAnswer; the platform error is never examined.
template <class Handler>
PTPRequestCompletion onAnswer(Handler handler) {
    return [handler = std::move(handler)](std::optional<PTPOperationResponse> response, PTPReceiveDataPtr data,
                                          std::optional<CameraError>) mutable {
        handler(PTPAnswer{std::move(response), std::move(data)});
    };
}

// A BaseState that is a LiveViewState: its delegate is the base's
// ptpDelegate, it ignores camera events, and it carries its class name.
class LiveViewStateBase : public BaseState, public LiveViewState {
public:
    std::shared_ptr<PTPRequestDelegate> delegate() const override { return ptpDelegate(); }
    void setDelegate(std::weak_ptr<PTPRequestDelegate> delegate) override { setPtpDelegate(std::move(delegate)); }
    void ptpEvent(const PTPEvent&) override {}
    std::string_view stateName() const override { return name_; }

protected:
    explicit LiveViewStateBase(std::string_view name) : name_(name) {}

    // The buffer of a status screen or of black, as the picture says.
    PixelBufferRef pixelBufferOf(const ShownPicture& picture) {
        if (picture.kind == ShownPicture::Kind::statusScreen) return statusPixelBuffer(picture.screen);
        return blackPixelBuffer();
    }

private:
    std::string_view name_;
};

} // namespace lumeport
