/*
 * Signals cross into ordinary code through a pipe: the handler writes the number as one byte, and
 * a watcher on the Qt loop reads it back and calls onSignal outside signal context.
 */
#include "platform/qt/qt_termination_signals.h"

#include "platform/qt/qt_descriptor_watcher.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace lumeport {

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int signal) {
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &number, 1);
}

} // namespace

void routeTerminationSignalsToQtLoop(std::function<void(int signal)> onSignal) {
    // Non-blocking at both ends: the read loop stops once the pipe is empty, and a full pipe
    // cannot stall the handler.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    watchDescriptorOnQtLoop(signalPipe[0], [onSignal = std::move(onSignal)] {
        unsigned char number = 0;
        while (::read(signalPipe[0], &number, 1) == 1) onSignal(number);
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

} // namespace lumeport
