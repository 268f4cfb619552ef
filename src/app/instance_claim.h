#pragma once

#include <optional>
#include <string>

namespace lumeport {

// The outcome of claiming the one instance of the background application
// in this user session.
struct InstanceClaim {
    // True when this process is now the session's instance.
    bool claimed = false;
    // The running instance's process identifier, when another one holds the
    // claim and said who it is.
    std::optional<int> runningInstancePid;
    // Why the claim could not be tried at all (the process then runs, as if
    // claimed, and tells the user).
    std::string problem;
};

} // namespace lumeport
