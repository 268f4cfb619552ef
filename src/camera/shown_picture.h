#pragma once

#include "display/status_screen.h"

#include <string_view>

namespace lumeport {

// What the virtual camera shows while a state is current, and why, in words
// for a status report ("why does the camera show this screen?").
struct ShownPicture {
    enum class Kind {
        statusScreen,
        liveFrames,
        black
    };

    Kind kind = Kind::statusScreen;
    // The screen, when kind is statusScreen.
    StatusScreen screen = StatusScreen::Default;
    // Static text, for example "the camera reports a prohibition".
    std::string_view reason;

    static ShownPicture status(StatusScreen screen, std::string_view reason) {
        return {Kind::statusScreen, screen, reason};
    }
    static ShownPicture liveFrames(std::string_view reason) {
        return {Kind::liveFrames, StatusScreen::Default, reason};
    }
    static ShownPicture black(std::string_view reason) { return {Kind::black, StatusScreen::Default, reason}; }
};

} // namespace lumeport
