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
    // With claimed false: why the claim could not be tried at all, and what
    // the user can do about it; the process then does not run, since a
    // second instance might. With claimed true: what went wrong after the
    // claim was made (the process runs, and tells the user).
    std::string problem;
};

} // namespace lumeport
