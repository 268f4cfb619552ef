#pragma once

#include "camera/camera_strategy.h"
#include "camera/ptp_request_delegate.h"

#include <atomic>
#include <memory>

namespace lumeport {

// What the nine model strategies share: they own their current state, hand
// themselves to it as its delegate and as the context of every call, and
// pass its commands on to the device controller, which they hold weakly.
// The strategies differ only in the setup state they start with.
//
// Always made by the strategies' create(): the initial state's delegate is
// the strategy itself, which needs the strategy to be owned by a shared_ptr.
class ModelCameraStrategy : public CameraStrategy,
                            public PTPRequestDelegate,
                            public std::enable_shared_from_this<ModelCameraStrategy> {
public:
    std::shared_ptr<LiveViewState> liveViewState() const override { return liveViewState_.load(); }
    PixelBufferRef pixelBuffer() const override { return liveViewState()->pixelBuffer(); }
    ShownPicture shownPicture() const override { return liveViewState()->shownPicture(); }

    std::shared_ptr<PTPRequestDelegate> delegate() const override { return delegate_.load().lock(); }
    void setDelegate(std::weak_ptr<PTPRequestDelegate> delegate) override { delegate_.store(std::move(delegate)); }

    // Logs "ChangeState: <state>", then exchanges the state inside a
    // synchronous block on serialDispatchQueue, so that a frame never sees a
    // half-finished change. The new state does its first work on the next
    // execute(); its setup() is not called.
    void setState(std::shared_ptr<LiveViewState> liveViewState) override;
    void setup() override;
    void suspend(Completion completion) override;
    void execute() override;
    void ptpEvent(const PTPEvent& event) override;

    // Passes the command on to the device controller; without one the command
    // is dropped and its completion never called.
    void ptpRequest(PTPCommandPtr command, PTPRequestCompletion completion) override;
    void liveFrameArrived(PixelSize pictureSize) override;

protected:
    explicit ModelCameraStrategy(std::shared_ptr<LiveViewState> initialState);

    // Makes the initial state's delegate the new strategy.
    template <class Strategy>
    static std::shared_ptr<Strategy> adoptInitialState(std::shared_ptr<Strategy> strategy) {
        strategy->liveViewState()->setDelegate(std::static_pointer_cast<ModelCameraStrategy>(strategy));
        return strategy;
    }

private:
    std::shared_ptr<ModelCameraStrategy> self() { return shared_from_this(); }

    std::atomic<std::shared_ptr<LiveViewState>> liveViewState_;
    std::atomic<std::weak_ptr<PTPRequestDelegate>> delegate_;
};

} // namespace lumeport
