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

    // What the end asks of the application's supervisor.
    enum class Ending { stop, restart };

    // Asks the application to terminate; sender names who asks, for the log.
    // The first request decides the process's exit status.
    static void requestTermination(std::string_view sender, Ending ending = Ending::stop);

    // kExitStatusRestart once a restart was requested first, else kExitStatusStop.
    static int exitStatus();
};

} // namespace lumeport
