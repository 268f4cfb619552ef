#pragma once

// The extension's side of the "pictureFit" setting: read at start and
// followed while the extension runs.

#include "display/client_video_modes.h"

#include <functional>
#include <memory>

namespace lumeport {

class PictureFitSetting {
public:
    using Changed = std::function<void(PictureFit fit)>;

    // Opens the shared settings; without them (no configuration folder)
    // pictures fit, and stay so.
    explicit PictureFitSetting(Changed changed);
    ~PictureFitSetting();

    PictureFit current() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace lumeport
