#pragma once

#include "common/dispatch_queue.h"
#include "extension/lp_default_buffer_provider.h"
#include "extension/stream_format.h"
#include "extension/virtual_camera_host.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumeport {

// What the extension's objects are built with. main() fills it with the
// real host and queues; tests with fakes.
struct ExtensionEnvironment {
    std::shared_ptr<VirtualCameraHost> host;
    // The executable path of a process; "unknown" when it cannot be read.
    std::function<std::string(int processIdentifier)> processPath;
    // The only executable that may feed the sink stream: the background
    // application at its fixed install location.
    std::string authorizedSinkProcessPath;
    // Why a process at that path is still not the installed program as the
    // kernel knows it (another file by device and inode, or another mount
    // or user namespace, where a path can name anything); nothing when it
    // is. Unset: no such check.
    std::function<std::optional<std::string>(int processIdentifier)> foreignExecutable;
    // Why a process at that path may still run code that is not the
    // installed program's (a preloaded or foreign library); nothing when it
    // runs only trusted code. Unset: no such check.
    std::function<std::optional<std::string>(int processIdentifier)> foreignCode;
    // Why the client's connection may be in use by another process than
    // the one it is recorded under (a fork that kept it, a descriptor
    // handed over); nothing when it is not. Unset: no such check.
    std::function<std::optional<std::string>(const ExtensionClient& client)> foreignConnection;
    // A new serial queue for a timer (the sink's pull timer).
    std::function<std::shared_ptr<DispatchQueue>(const std::string& label)> makeTimerQueue;
    // The default frame generator for the stream format.
    std::function<std::shared_ptr<LPDefaultBufferProvider>(VideoFormatDescription)> makeDefaultBufferProvider;
    // The host clock in nanoseconds.
    std::function<std::int64_t()> hostClock;
};

// The environment of the running extension: real serial queues, the real
// default screen and host clock; host, processPath and the authorized path
// still to be set by the caller.
ExtensionEnvironment defaultExtensionEnvironment();

// The process ID and executable path line logged for a client.
std::string clientLogLine(const ExtensionEnvironment& environment, const ExtensionClient& client);

} // namespace lumeport
