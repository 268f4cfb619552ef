#pragma once

#include "app/extension_host.h"
#include "common/run_loop.h"

#include <chrono>
#include <ostream>
#include <string>

namespace lumeport {

// corvane-lumeport --activate-extension: submits the activation of the
// extension without any window (for scripted installs), answers "replace"
// when another version is installed, and waits for the outcome on loop,
// which it makes the main queue. Returns the exit status: 0 once the
// activation finished, 1 with the failure text on err when it failed or
// no answer came within limit.
int runActivateExtension(ExtensionHost& host, const std::string& extensionIdentifier, RunLoop& loop, std::ostream& err,
                         std::chrono::milliseconds limit = std::chrono::minutes(2));

} // namespace lumeport
