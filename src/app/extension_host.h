#pragma once

#include "app/extension_request.h"

#include <memory>

namespace lumeport {

// Carries out extension requests: installs and starts the camera extension
// (activation), stops and removes it (deactivation), reports its
// installed copies (properties), and ends and starts it again when it
// serves no more (restart). The real host lives in
// platform/extension_host; tests use a fake.
class ExtensionHost {
public:
    virtual ~ExtensionHost() = default;

    // Starts carrying out the request and returns at once. The request's
    // delegate hears the outcome on the main queue. Safe from any thread.
    virtual void submitRequest(std::shared_ptr<ExtensionRequest> request) = 0;
};

} // namespace lumeport
