#pragma once

#include <string>

namespace lumeport {

// What the camera side is doing, for the user's status query. Plain text
// fields; empty where nothing is known.
struct CameraStatus {
    // The camera in use: its model name and where it is (USB location or
    // network address), and its session ("closed", "establishing",
    // "established"); all empty while no camera is listed.
    std::string model;
    std::string location;
    std::string session;
    // The current live-view state ("U8LiveViewing").
    std::string liveViewState;
    // What the frame last sent shows: "live camera frames", a status
    // screen's name, "black", or empty when no frame was sent.
    std::string shownFrame;
    // Why that status screen shows; empty for live frames.
    std::string reason;
};

} // namespace lumeport
