/*
 * Fills in the queues, frame generator and clock of an environment, and formats the text that
 * identifies a client in the log.
 */
#include "extension/extension_environment.h"

#include "common/host_clock.h"
#include "common/serial_queue.h"

namespace lumeport {

ExtensionEnvironment defaultExtensionEnvironment() {
    ExtensionEnvironment environment;
    environment.makeTimerQueue = [](const std::string& label) -> std::shared_ptr<DispatchQueue> {
        return SerialQueue::create(label);
    };
    environment.makeDefaultBufferProvider = [](VideoFormatDescription description) {
        return LPDefaultBufferProvider::create(description);
    };
    environment.hostClock = hostTimeNanos;
    return environment;
}

std::string clientLogLine(const ExtensionEnvironment& environment, const ExtensionClient& client) {
    // Calling an empty std::function throws, so an environment without processPath gives "unknown"
    // instead: process 42 is then logged as "42, path: unknown".
    const std::string path = environment.processPath ? environment.processPath(client.processIdentifier) : "unknown";
    return std::to_string(client.processIdentifier) + ", path: " + path;
}

} // namespace lumeport
