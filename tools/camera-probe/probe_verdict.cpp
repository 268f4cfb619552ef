/*
 * Boils an observation down to one line by trying the causes in a fixed order, where the first
 * that fits decides. Later checks rely on the earlier ones: the frame count matters only once a
 * session opened and no prohibition was given.
 */
#include "probe_verdict.h"

namespace lumeport::probe {

namespace {

// The camera answers busy: "DeviceBusy" (0x2019) from OpenSession, or a USB
// interface another process has claimed.
bool saysBusy(const std::string& failure)
{
    // The search is case-sensitive, hence both spellings of the word.
    return failure.find("0x2019") != std::string::npos || failure.find("busy") != std::string::npos ||
           failure.find("Busy") != std::string::npos;
}

bool saysRefused(const std::string& failure) { return failure.find("refused") != std::string::npos; }

} // namespace

std::string probeVerdict(const ProbeObservation& seen)
{
    // Comes before the camera count, so a known holder is named even when no camera was found.
    if (!seen.heldByAnotherProgram.empty())
        return "verdict: the camera refused or is busy: held by " + seen.heldByAnotherProgram;
    if (seen.camerasFound == 0)
        return "verdict: no camera answered";
    // An opened session outweighs a recorded failure, so a first try that failed does not spoil
    // the verdict of a later one that worked.
    if (!seen.sessionOpened) {
        if (seen.sessionFailure.empty())
            return "verdict: no session could be opened (the camera never answered the request)";
        // A failure text with "0x2019" in it is reported as busy even if heldByAnotherProcess is
        // false; "timed out" without that flag falls through to the line below.
        if (seen.heldByAnotherProcess || saysBusy(seen.sessionFailure) || saysRefused(seen.sessionFailure))
            return "verdict: the camera refused or is busy: " + seen.sessionFailure;
        return "verdict: no session could be opened: " + seen.sessionFailure;
    }
    if (!seen.liveViewProhibition.empty())
        return "verdict: live view refused: " + seen.liveViewProhibition;
    if (seen.liveViewFrames == 0)
        return "verdict: the session opened but no live-view frame came (state " + seen.lastState + ")";
    return "verdict: live view works (" + std::to_string(seen.liveViewFrames) + " frames)";
}

} // namespace lumeport::probe
