#pragma once

#include <functional>
#include <string_view>

namespace lumeport {

// The application's termination path. The application delegate installs
// its own, which runs the termination handler before the process ends.
// Until one is installed, a request posts onto the main queue a task that
// ends the process normally.
class ApplicationTerminator {
public:
    using Path = std::function<void()>;

    ApplicationTerminator() = delete;

    // Pass nullptr to return to the default path.
    static void install(Path path);

    // Asks the application to terminate; sender names who asks, for the log.
    // A non-zero exitStatus is the status the process ends with (the first
    // non-zero one asked for wins).
    static void requestTermination(std::string_view sender, int exitStatus = 0);

    // The exit status asked for so far; 0 when none was.
    static int requestedExitStatus();
};

} // namespace lumeport
