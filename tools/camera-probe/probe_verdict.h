#pragma once

#include <string>

namespace lumeport::probe {

// What the probe saw, for its last line.
struct ProbeObservation {
    int camerasFound = 0;
    // The last failure to open the camera's session; empty when none failed.
    std::string sessionFailure;
    bool sessionOpened = false;
    // The platform said another process holds the camera.
    bool heldByAnotherProcess = false;
    // The camera application of the maker that kept the session closed
    // ("NAME (pid N)"); empty when none did.
    std::string heldByAnotherProgram;
    // The camera's reasons for refusing live view (names), when it refused.
    std::string liveViewProhibition;
    int liveViewFrames = 0;
    std::string lastState;
};

// One line naming which of these happened: no camera answered; the camera
// refused or is busy (and who holds it, where known); no session could be
// opened; live view was refused (and why); live view ran.
std::string probeVerdict(const ProbeObservation& seen);

} // namespace lumeport::probe
